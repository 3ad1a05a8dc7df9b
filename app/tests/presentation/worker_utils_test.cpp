/*
 * Exercises small helpers at the values where their answer flips: id ordering, clock deadlines,
 * path and text comparison, lookups and freshness checks. The tests share no state; each builds
 * its own inputs, and time comes from a fake clock or from plain numbers. Many checks come in
 * pairs, one value just inside a limit and one on it, so changing a comparison from less to
 * less-or-equal breaks a test.
 */
#include "app/common/clock_readings.h"
#include "app/common/command_control.h"
#include "app/storage/path_texts.h"
#include "app/tests/presentation/deadline_check_support.h"
#include "app/tests/presentation/list_lookups_support.h"
#include "app/tests/presentation/preparation_checks_support.h"
#include "app/tests/presentation/rig_id_order_support.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/fake_clock.h"

namespace bw {
namespace {

TEST(WorkerUtils, RigIdOrderAndSortedInsert) {
  std::vector<std::string> ids = {"5", "100"};
  // The order is numeric: 12 goes between 5 and 100, whereas plain text order would put "100"
  // before "5".
  EXPECT_TRUE(insert_rig_id_sorted(ids, "12"));
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "12", "100"}));
  // The leading zero makes "012" differ from "12", so it is not refused as a duplicate and sorts
  // behind the proper ids.
  EXPECT_TRUE(insert_rig_id_sorted(ids, "012"));
  EXPECT_EQ(ids.back(), "012");
  EXPECT_FALSE(insert_rig_id_sorted(ids, "abc"));  // counts as equal to "012"
  // Two different texts that are no ids rank as equal, so the second is refused and the list keeps
  // its one entry.
  std::vector<std::string> other = {"xyz"};
  EXPECT_FALSE(insert_rig_id_sorted(other, "abc"));
  EXPECT_EQ(other.size(), 1u);
  // The right-hand id is 2^64, one beyond the 64-bit range, and must still sort after 2^64 - 2
  // without wrapping to 0.
  EXPECT_LT(compare_rig_id_keys("18446744073709551614", "18446744073709551616"), 0);
  EXPECT_EQ(compare_rig_id_keys("0", "x"), 0);
}

TEST(WorkerUtils, ClockReadings) {
  testing::FakeClock clock(0);
  EXPECT_FALSE(now_unix_seconds(clock));  // exactly the epoch
  // With the clock at the epoch there is no usable reading, so no deadline can be formed and
  // nothing counts as before one.
  EXPECT_FALSE(deadline_after(clock, 5));
  EXPECT_FALSE(is_before_deadline(clock, 10));
  clock.set_wall_seconds(100);
  EXPECT_EQ(now_unix_seconds(clock), 100u);
  EXPECT_EQ(deadline_after(clock, 5), 105u);
  // 100 + UINT64_MAX would wrap to 99, a deadline already past; the helper returns nothing
  // instead.
  EXPECT_FALSE(deadline_after(clock, UINT64_MAX));
  EXPECT_TRUE(is_before_deadline(clock, 101));
  EXPECT_FALSE(is_before_deadline(clock, 100));
  EXPECT_FALSE(is_before_deadline(clock, std::nullopt));
}

TEST(WorkerUtils, TextsPathsAndSamples) {
  const std::array<std::uint8_t, 2> bytes = {0x00, 0xAB};
  EXPECT_EQ(encode_hex(bytes), "00ab");
  EXPECT_EQ(encode_hex({}), "");
  // 5000 is not slow but 5001 is, and both lists are counted: 5001 and 9000 give 2.
  const std::array<std::uint64_t, 2> a = {5000, 5001};
  const std::array<std::uint64_t, 1> b = {9000};
  EXPECT_EQ(count_slow_samples(a, b), 2u);

  // Doubled slashes, "." parts, a trailing slash and the kind of slash are ignored; letter case
  // and the leading slash still count.
  EXPECT_TRUE(compare_path_texts("/srv//app/./data", "/srv/app/data/"));
  EXPECT_TRUE(compare_path_texts("\\srv\\app", "/srv/app"));
  EXPECT_FALSE(compare_path_texts("/srv/App", "/srv/app"));
  EXPECT_FALSE(compare_path_texts("srv/app", "/srv/app"));

  std::map<std::string, std::string> texts = {{"k", "ab"}};
  // The text kept is the first in sort order, not the first to arrive: "b" and "abc" sort after
  // "ab" and are dropped, while "aa" and then its prefix "a" replace it.
  for (const char* later : {"b", "abc"}) {
    keep_first_text(texts, "k", later);
    EXPECT_EQ(texts["k"], "ab") << later;
  }
  keep_first_text(texts, "k", "aa");
  EXPECT_EQ(texts["k"], "aa");
  keep_first_text(texts, "k", "a");
  EXPECT_EQ(texts["k"], "a");
  keep_first_text(texts, "new", "z");
  EXPECT_EQ(texts["new"], "z");
}

TEST(WorkerUtils, Lookups) {
  const std::vector<RigCurrencyEntry> entries = {{"1", 0}, {"2", 3}};
  EXPECT_TRUE(find_rig_currency_entry(entries, "2", "DOGE"));
  EXPECT_FALSE(find_rig_currency_entry(entries, "2", "doge"));
  EXPECT_TRUE(any_missing_rig_currency(entries, {}));
  EXPECT_FALSE(any_missing_rig_currency(entries, {{"1", "BTC"}, {"2", "DOGE"}}));
  // A pair is found while it is in the first list and absent from the last; once claimed there, it
  // no longer counts.
  EXPECT_TRUE(find_unclaimed_rig_currency({{"1", "BTC"}}, {"1", "BTC"}, {}));
  EXPECT_FALSE(find_unclaimed_rig_currency({{"1", "BTC"}}, {"1", "BTC"}, {{"1", "BTC"}}));
  EXPECT_TRUE(any_missing_rig_id({"1", "3"}, {{"1", "x"}}));
  EXPECT_FALSE(any_missing_text_pair({{"1", "a"}}, {{"0", "b"}, {"1", "a"}}));
}

TEST(WorkerUtils, NonzeroAmountAndRecordById) {
  struct Case {
    std::vector<std::string> amounts;
    bool nonzero;
  };
  // Amounts are judged to the last digit, so 0.000000000000000001 is nonzero. Texts that are no
  // amount, a negative one and an empty one count as not nonzero and raise no error.
  const std::vector<Case> cases = {
      {{}, false},
      {{"0", "0.000"}, false},
      {{"0", "0.000000000000000001"}, true},
      {{"abc", "-1", ""}, false},
      {{"12.5"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(any_nonzero_amount(c.amounts), c.nonzero) << c.amounts.size();

  // Before the match stand near misses to be skipped without throwing: the wrong key, a number 7,
  // a null and an array. Of the two real matches the first, with n 1, wins.
  const std::vector<Json> records = {Json::parse(R"({"id":"7"})"), Json::parse(R"({"rig_id":7})"),
                                     Json::parse(R"({"rig_id":null})"), Json::parse(R"([1])"),
                                     Json::parse(R"({"rig_id":"7","n":1})"), Json::parse(R"({"rig_id":"7","n":2})")};
  const Json* found = find_record_by_id(records, "7");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->at("n"), 1);
  EXPECT_EQ(find_record_by_id(records, "8"), nullptr);
  EXPECT_EQ(find_record_by_id({}, "7"), nullptr);
}

TEST(WorkerUtils, VerificationFreshness) {
  const PreparationRecord prep{"a", "b", "c", 1, "d", {{"7", "x", "y"}}};
  // With 21'600 held, the answer flips between 59 and 60 when the flag is true and between 109 and
  // 110 when it is false. A holding of 21'599 is refused at 0 already.
  const HeldVerification held{21'600, prep};
  EXPECT_TRUE(is_verification_fresh(0, true, prep, {"7"}, {"7"}, held));
  EXPECT_TRUE(is_verification_fresh(59, true, prep, {"7"}, {"7"}, held));
  EXPECT_FALSE(is_verification_fresh(60, true, prep, {"7"}, {"7"}, held));
  EXPECT_TRUE(is_verification_fresh(109, false, prep, {"7"}, {"7"}, held));
  EXPECT_FALSE(is_verification_fresh(110, false, prep, {"7"}, {"7"}, held));
  // Rig 8 is in the first list but not in the second, so the verification does not cover it.
  EXPECT_FALSE(is_verification_fresh(0, true, prep, {"7", "8"}, {"7"}, held));
  PreparationRecord other = prep;
  other.rigs[0].third = "z";
  EXPECT_FALSE(is_verification_fresh(0, true, other, {"7"}, {"7"}, held));
  EXPECT_FALSE(is_verification_fresh(0, true, prep, {}, {}, HeldVerification{21'599, prep}));

  // The flag must be false, and the text, number and record must equal the ones asked for; 4
  // against 3 is enough to refuse.
  EXPECT_TRUE(is_confirmation_current({false, "s", 3, prep}, "s", 3, prep));
  EXPECT_FALSE(is_confirmation_current({true, "s", 3, prep}, "s", 3, prep));
  EXPECT_FALSE(is_confirmation_current({false, "s", 4, prep}, "s", 3, prep));

  const auto control = new_command_control();
  EXPECT_FALSE(control.stop_requested->load());
  EXPECT_TRUE(control.progress->second.text.empty());
  EXPECT_FALSE(control.cancel->second);
}

}  // namespace
}  // namespace bw
