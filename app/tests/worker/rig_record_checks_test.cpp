// The rig record checks and the plain value checks.

#include "app/worker/rig_record_checks.h"
#include "app/worker/value_checks.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// Pins small checks on rig records and plain values by their results alone, with no profile or
// worker behind them. Each test builds its input in place, calls the function and compares what
// comes back, so the tests share no state and need no order. Tables vary an input around one that
// passes, and SCOPED_TRACE names the row that failed.
TEST(AccountUtilities, UnmatchedRigCurrencyComparesTheCodeOfTheIndex) {
  // The result is the first record, in this order, whose currency its entry does not confirm. With
  // {"123", 4} the index means BCH while the record says DOGE, so 123 is returned; with {"123", 3}
  // it matches, and 124 is returned for having no entry. An index past the table confirms nothing.
  const std::vector<RigCurrency> records = {{"123", "DOGE"}, {"124", "BTC"}};
  struct Case {
    const char* name;
    std::vector<RigCurrencyEntry> entries;
    std::optional<RigCurrency> expected;
  };
  const Case cases[] = {
      {"index 3 is DOGE", {{"123", 3}, {"124", 0}}, std::nullopt},
      {"index 4 is BCH", {{"123", 4}, {"124", 0}}, RigCurrency{"123", "DOGE"}},
      {"second unmatched", {{"123", 3}}, RigCurrency{"124", "BTC"}},
      {"no entries", {}, RigCurrency{"123", "DOGE"}},
      {"index past the table", {{"123", 9}, {"124", 0}}, RigCurrency{"123", "DOGE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_unmatched_rig_currency(std::nullopt, records, c.entries), c.expected);
  }
  // A mismatch found earlier is passed through unchanged, even though 123 would be unmatched here
  // too.
  EXPECT_EQ(find_unmatched_rig_currency(RigCurrency{"9", "ETH"}, records, {}), (RigCurrency{"9", "ETH"}));
  EXPECT_EQ(find_unmatched_rig_currency(std::nullopt, {}, {}), std::nullopt);
}

TEST(AccountUtilities, VerifiedRecordNamesExactlyTheRigsInOrder) {
  struct Entry {
    std::string rig_id;
  };
  // The check accepts this local type, so it is a template that depends on the record's shape, not
  // on one production type.
  struct Record {
    std::vector<Entry> rigs;
  };
  const std::optional<Record> record = Record{{{"7"}, {"42"}}};
  EXPECT_TRUE(verified_record_for_rigs(record, {"7", "42"}));
  EXPECT_FALSE(verified_record_for_rigs(record, {"42", "7"}));
  EXPECT_FALSE(verified_record_for_rigs(record, {"7"}));
  // An absent record names no rigs, yet does not count as verified for an empty list.
  EXPECT_FALSE(verified_record_for_rigs(std::optional<Record>{}, {}));
}

TEST(AccountUtilities, LowerHex32) {
  const std::string ok(32, 'a');
  // Success hands back the text itself, not just a yes.
  EXPECT_EQ(is_lower_hex_32(ok), ok);
  EXPECT_EQ(is_lower_hex_32("0123456789abcdef0123456789abcdef"), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(is_lower_hex_32(std::string(31, 'a')));
  EXPECT_FALSE(is_lower_hex_32(std::string(33, 'a')));
  // The length is right, so the capitals alone cause the refusal.
  EXPECT_FALSE(is_lower_hex_32("0123456789ABCDEF0123456789abcdef"));
}

TEST(AccountUtilities, SmallHelpers) {
  std::optional<int> slot;
  keep_first_value(slot, 1);
  keep_first_value(slot, 2);
  EXPECT_EQ(slot, 1);
  EXPECT_TRUE(take_text_equals(std::string("a"), "a"));
  EXPECT_FALSE(take_text_equals(std::nullopt, ""));
  AutomationHead head;
  head.enabled = true;
  EXPECT_TRUE(automation_enabled_of(head));
  EXPECT_FALSE(automation_enabled_of(std::nullopt));
}

TEST(AccountUtilities, AChildJoinStaysInsideItsBase) {
  EXPECT_EQ(join_child_path("/data/p", "customer.sqlite3"), std::filesystem::path("/data/p/customer.sqlite3"));
  // A child must be one plain name. Joining "/etc" with std::filesystem would drop the base
  // altogether, and ".." would climb out of it; "a/b" is refused too, although it would stay below
  // the base.
  for (const char* bad : {"", ".", "..", "/etc", "a/b", "../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(join_child_path("/data/p", bad), std::nullopt);
  }
}

TEST(AccountUtilities, AutomationReadinessIsKeptOnlyWhenCurrent) {
  const std::vector<std::string> rigs = {"7", "42"};
  const AutomationReadiness good{rigs, false, false, 1, true};
  auto valid = [](const std::vector<std::string>&) { return true; };
  struct Case {
    const char* name;
    AutomationReadiness record;
    std::optional<std::vector<std::string>> shared;
    bool stopping;
    bool session_valid;
    bool kept;
  };
  // Copies the good record before changing it, so a row's change cannot leak into the next.
  auto with = [&](auto change) {
    AutomationReadiness r = good;
    change(r);
    return r;
  };
  // Rig lists must agree in order as well as content. In "both absent" the two optionals would
  // compare equal, so the row shows that agreement on nothing is not enough.
  const Case cases[] = {
      {"current", good, rigs, false, true, true},
      {"first flag", with([](auto& r) { r.first = true; }), rigs, false, true, false},
      {"second flag", with([](auto& r) { r.second = true; }), rigs, false, true, false},
      {"third not 1", with([](auto& r) { r.third = 2; }), rigs, false, true, false},
      {"not strict", with([](auto& r) { r.strict = false; }), rigs, false, true, false},
      {"other rigs", good, std::vector<std::string>{"42", "7"}, false, true, false},
      {"both absent", with([](auto& r) { r.rig_ids.reset(); }), std::nullopt, false, true, false},
      {"stopping", good, rigs, true, true, false},
      {"session invalid", good, rigs, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = [&](const std::vector<std::string>& r) { return c.session_valid && valid(r); };
    EXPECT_EQ(keep_current_automation_readiness(c.record, c.shared, c.stopping, session).has_value(), c.kept);
  }
  EXPECT_FALSE(keep_current_automation_readiness(std::nullopt, rigs, false, valid));
}

}  // namespace
}  // namespace bw
