// The pure pieces of shared-rate cohorts: member order, alike listings, the
// one premium scope, the next member to price, the quote's time window, the
// actionable recommendation and the economics match.

#include "app/pricing/cohort/cohort_quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pricing/cohort/cohort_members.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"

namespace bw {
namespace {

// Unix seconds. The time cases below are written as offsets from this value, so a case at +89
// means 89 seconds after the quote was issued.
constexpr std::uint64_t kIssued = 1'800'000'000;

// The same rig id goes into both the bound and the context. The proof is free text, which lets a
// test label a member and recognise it later.
SharedCohortMember cohort_member(std::string rig_id, std::string proof = "proof") {
  SharedCohortMember member;
  // This copy has to come before the next line, which moves the string away; in the other order
  // the bound could be left with an empty id.
  member.bound.rig_id = rig_id;
  member.context.rig_id = std::move(rig_id);
  member.context.proof_id = std::move(proof);
  return member;
}

TEST(SharedCohortMembers, AreOrderedByRigNumberWithUnreadableIdsLastInPolicyOrder) {
  std::vector<SharedCohortMember> members;
  // Each proof is "p" plus the id as given, so the sorted result can be read back from the proofs.
  // Text order would put "10" before "9", and y2 stands ahead of x1 so that sorting the unreadable
  // ids alphabetically would fail.
  for (const char* id : {"10", "y2", "9", "x1", "+7", "07"})
    members.push_back(cohort_member(id, std::string("p") + id));
  order_cohort_members(members);
  std::vector<std::string> order;
  for (const SharedCohortMember& member : members) order.push_back(member.context.proof_id);
  // "+7" and "07" are no rig ids: they go last with the other unreadable
  // ids, in their policy order.
  EXPECT_EQ(order, (std::vector<std::string>{"p9", "p10", "py2", "px1", "p+7", "p07"}));
}

TEST(SharedCohortMembers, AlikeListingsMayDifferOnlyInPrice) {
  ListingSnapshot base;
  base.algorithm = "sha256";
  base.advertised_capacity = "100";
  base.advertised_unit = "th";
  base.currency = "BTC";
  base.price = "0.0001";
  base.price_unit = "th";
  ListingSnapshot other = base;
  other.price = "0.0002";
  // The rig id differs as well as the price, and the two listings must still count as alike.
  other.rig_id = 5;
  EXPECT_TRUE(listings_alike(base, other));
  // Each entry alters a single field, so a failure means that this field alone was ignored by the
  // comparison.
  const std::vector<void (*)(ListingSnapshot&)> changes = {
      [](ListingSnapshot& s) { s.algorithm = "scrypt"; },   [](ListingSnapshot& s) { s.advertised_capacity = "99"; },
      [](ListingSnapshot& s) { s.advertised_unit = "gh"; }, [](ListingSnapshot& s) { s.currency = "LTC"; },
      [](ListingSnapshot& s) { s.price_unit = "gh"; }};
  for (auto change : changes) {
    // A fresh copy for each change keeps earlier changes from piling up, which would hide a field
    // that is not compared.
    ListingSnapshot changed = base;
    change(changed);
    EXPECT_FALSE(listings_alike(base, changed));
  }
}

TEST(SharedCohortMembers, OnePremiumScopeCoversEveryMember) {
  std::vector<SharedCohortMember> members = {cohort_member("9", "proof-9"), cohort_member("10", "proof-10")};
  // The two members differ in account and generation, so the checks show which value is taken from
  // where: the scope's account comes from the first member, while each entry keeps its own
  // member's proof and generation.
  members[0].context.account_id = "account-9";
  members[0].context.generation = 4;
  members[1].context.account_id = "account-10";
  members[1].context.generation = 7;
  const PremiumScopeRequest scope = build_cohort_premium_scope(members);
  EXPECT_EQ(scope.account_id, "account-9");
  ASSERT_EQ(scope.scope.size(), 2U);
  EXPECT_EQ(scope.scope.at("9"), (PremiumScopeEntry{"proof-9", 4}));
  EXPECT_EQ(scope.scope.at("10"), (PremiumScopeEntry{"proof-10", 7}));
}

TEST(SharedCohortApply, TheTargetGoesFirstThenMarkerOrderWhileResultsAreMissing) {
  const std::vector<CohortMemberKey> marker = {{"9", "BTC"}, {"10", "BTC"}, {"11", "BTC"}};
  const CohortMemberKey target{"10", "BTC"};
  EXPECT_EQ(choose_cohort_member(marker, target, {}), target);
  // With the target done, the choice returns to the start of the marker: rig 9, although it stands
  // before the target.
  EXPECT_EQ(choose_cohort_member(marker, target, {{"10", "BTC"}}), (CohortMemberKey{"9", "BTC"}));
  // A result in another currency is not this member's.
  EXPECT_EQ(choose_cohort_member(marker, target, {{"10", "LTC"}}), target);
  EXPECT_EQ(choose_cohort_member(marker, target, {{"10", "BTC"}, {"9", "BTC"}}), (CohortMemberKey{"11", "BTC"}));
  // Passing the marker itself as the results means every member is done, so there is nobody left
  // to choose.
  EXPECT_FALSE(choose_cohort_member(marker, target, marker).has_value());
}

// Both times are taken as Json rather than integers so that a case can also pass a negative number
// or text.
Json quote_times(Json issued, Json expires) {
  return Json{{"issued_at", std::move(issued)}, {"expires_at", std::move(expires)}};
}

TEST(SharedCohortApply, AQuoteIsUsableUntilThirtySecondsBeforeItsExpiry) {
  struct Case {
    Json reply;
    std::uint64_t now;
    std::string_view held;  // empty: usable when `invalid` is false
    bool invalid;
  };
  // 120 seconds is the longest window accepted; the same quote with 121 is refused as invalid
  // below.
  const Json full = quote_times(kIssued, kIssued + 120);
  // At +89 there are 31 seconds left and the quote is usable; at +90 exactly 30 are left and it is
  // already too close; at +120 none are left and it has expired. The expiry given as text names a
  // moment 60 seconds after issue, so only its type makes it unreadable.
  const std::vector<Case> cases = {
      {full, kIssued, "", false},
      {full, kIssued + 89, "", false},
      {full, kIssued + 90, kSharedQuoteTooCloseText, false},
      {full, kIssued + 119, kSharedQuoteTooCloseText, false},
      {full, kIssued + 120, kSharedQuoteExpiredText, false},
      {full, kIssued + 500, kSharedQuoteExpiredText, false},
      // A window longer than 120 s, issued in the future, empty or unreadable.
      {quote_times(kIssued, kIssued + 121), kIssued + 10, "", true},
      {full, kIssued - 1, "", true},
      {quote_times(kIssued, kIssued), kIssued, "", true},
      {quote_times(-1, kIssued + 60), kIssued, "", true},
      {quote_times(kIssued, "1800000060"), kIssued, "", true},
      {Json{{"expires_at", kIssued + 60}}, kIssued, "", true},
  };
  for (const Case& c : cases) {
    // The subtraction is unsigned and wraps when now lies before the issue time; the signed cast
    // turns that back into -1 for the trace.
    SCOPED_TRACE(c.reply.dump() + " at +" + std::to_string(static_cast<std::int64_t>(c.now - kIssued)));
    auto checked = check_shared_quote_time(c.reply, c.now);
    if (c.held.empty() && !c.invalid) {
      EXPECT_TRUE(checked.ok());
      continue;
    }
    ASSERT_FALSE(checked.ok());
    // Held and invalid are separate outcomes: a held quote carries its text and is not invalid,
    // while an invalid one must leave the held text empty.
    EXPECT_EQ(checked.error().invalid(), c.invalid);
    EXPECT_EQ(checked.error().held, c.held);
  }
}

// A reply that prices rigs 9 and 10. Only rig 10's quote has "n", so a lookup that returned the
// wrong entry would be noticed.
Json priced_reply() {
  Json reply = Json::object();
  reply["decision"] = "price";
  reply["candidate_price"] = "0.10";
  reply["common_candidate"] = "0.10";
  reply["cohort_members"] = Json::array({Json{{"rig_id", "9"}}, Json{{"rig_id", "10"}}});
  reply["member_quotes"] = Json::array({Json{{"rig_id", "9"}}, Json{{"rig_id", "10"}, {"n", 2}}});
  return reply;
}

TEST(SharedCohortApply, OnlyAPriceAtTheCommonCandidateIsActionable) {
  const Json priced = priced_reply();
  auto found = find_member_entries(priced, "10");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->quote->at("n"), 2);
  EXPECT_EQ(found->cohort_entry->at("rig_id"), "10");

  Json hold = priced_reply();
  // The decision is matched exactly, so a capital letter is enough to make the reply not
  // actionable.
  hold["decision"] = "Price";
  Json other_text = priced_reply();
  other_text["candidate_price"] = "0.1";  // the same amount in another text
  // A missing candidate is held with the same text as a differing one; it is not reported as
  // invalid state.
  Json no_candidate = priced_reply();
  no_candidate.erase("candidate_price");
  for (const Json& reply : {hold, other_text, no_candidate}) {
    auto refused = find_member_entries(reply, "10");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().held, kSharedNotActionableText);
  }
  // A member the reply does not quote is inconsistent state.
  Json unquoted = priced_reply();
  // Index 1 is rig 10's quote. The rig stays in cohort_members, so this shows that membership
  // without a quote is not enough; rig 11 appears in neither list.
  unquoted["member_quotes"].erase(1);
  for (const auto& [reply, rig] : {std::pair{priced_reply(), "11"}, std::pair{unquoted, "10"}}) {
    auto refused = find_member_entries(reply, rig);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().invalid());
  }
}

TEST(SharedCohortApply, EconomicsMatchTheQuoteOnlyWhenAcknowledgedAndAlike) {
  economics::RigEconomicsView view;
  view.rig_id = "10";
  view.owner_document_digest = std::string(64, 'd');
  economics::ServerHead head;
  head.revision = 3;
  // Equal digests on the view and the server head are what make the economics acknowledged; the
  // last check below breaks this equality.
  head.owner_document_digest = view.owner_document_digest;
  head.economics_reference = std::string(64, '1');
  head.effective_settings_digest = std::string(64, '2');
  view.server = head;
  // The head leaves its commercial policy digest unset, and the quote's null counts as a match for
  // that.
  const Json quote = {{"economics_reference", std::string(64, '1')},
                      {"effective_settings_digest", std::string(64, '2')},
                      {"commercial_policy_digest", nullptr}};
  EXPECT_TRUE(economics_match_quote(view, quote));

  Json missing = quote;
  missing.erase("effective_settings_digest");
  EXPECT_FALSE(economics_match_quote(view, missing));
  Json extra = quote;
  extra["commercial_policy_digest"] = std::string(64, '3');  // the head has none
  EXPECT_FALSE(economics_match_quote(view, extra));
  EXPECT_FALSE(economics_match_quote(std::nullopt, quote));
  economics::RigEconomicsView changed = view;
  // Only the view's own digest changes. The head still agrees with the quote, so the refusal comes
  // from the owner document no longer being the one the server holds.
  changed.owner_document_digest = std::string(64, 'e');
  EXPECT_FALSE(economics_match_quote(changed, quote));
}

}  // namespace
}  // namespace bw
