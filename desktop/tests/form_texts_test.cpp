// The exact readings of typed form texts: the decimal rule of the USD,
// percent and economics fields, and rig-ID lists.
#include "desktop/texts/form_texts.h"

#include <gtest/gtest.h>

#include "desktop/texts/rig_id_list.h"

namespace bw {
namespace {

TEST(FormTexts, EconomicsDecimalsBecomeCanonicalOrNothing) {
  // A leading dollar sign, outer blanks (the no-break space too) and needless zeros are dropped:
  // "$007.500" becomes "7.5". Twelve fraction digits are kept exactly; a thirteenth refuses the
  // text instead of rounding it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"$007.500", "7.5"},
      {"0.000", "0"},
      {".5", "0.5"},
      {"5.", "5"},
      {" \u00a012\t", "12"},
      {"0.000000000001", "0.000000000001"},
      {"0.0000000000001", std::nullopt},  // 13 fraction digits
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"$", std::nullopt},
      {".", std::nullopt},
      {"$$5", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"1,000", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(check_economics_decimal(text), expected);
  }
}

TEST(FormTexts, RigIdListsAreSortedNumericallyWithoutDuplicates) {
  // Ordered by number: as plain text "100" would come first. The second 12 is merged, but one bad
  // entry, such as "09" with its leading zero, refuses the whole list.
  EXPECT_EQ(collect_rig_id_list("12, 9;12\n100"), (std::vector<std::string>{"9", "12", "100"}));
  EXPECT_EQ(collect_rig_id_list(" ,; "), std::nullopt);
  EXPECT_EQ(collect_rig_id_list("12, 09"), std::nullopt);
  EXPECT_EQ(collect_rig_id_list("12, x"), std::nullopt);
  EXPECT_EQ(collect_rig_id_list("123456789012345678901"), std::nullopt);  // 21 digits
  std::string many;
  // The 1001 ids all differ, so merging duplicates cannot shorten the list.
  for (int i = 1; i <= 1001; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(collect_rig_id_list(many), std::nullopt);

  // Sorting would put 42 first; here the typed order decides.
  EXPECT_EQ(first_policy_rig_id(";  43, 42"), std::optional<std::string>("43")) << "the first as typed";
  EXPECT_EQ(first_policy_rig_id("; ,"), std::nullopt);
  EXPECT_EQ(first_policy_rig_id("42, 0"), std::nullopt) << "the whole list must be valid";
}

}  // namespace
}  // namespace bw
