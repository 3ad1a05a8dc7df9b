// The account session's currency checks: the snapshot's time limits, each
// refusal of a provider context in its order, the active rental contract,
// and the rental-extension readiness flags.

#include "app/account/session/account_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/tests/account/session/account_session_fixture.h"
#include "app/tests/interfaces/shared_status_cell_support.h"

namespace bw {
namespace {

using account_test::AccountSessionFixture;
using account_test::kProof;
using account_test::kRig;

class AccountSessionTest : public AccountSessionFixture {
 public:
  // 0 when the context was prepared, else its reason code.
  int code(const char* currency = "BTC") {
    // The context is made afresh here, so a change applied by a case is seen. The reason code is
    // compared as a number to keep the tables short.
    const auto got = prepare_provider_context(session_, context(), kRig, currency, now());
    return got ? 0 : static_cast<int>(got.error());
  }
  bool valid_for_rig() { return is_session_valid_for_rigs(session_, context(), {kRig}); }
};

// Two sets of limits apply to one snapshot. Pricing accepts it up to 119 seconds after adoption
// and until it expires; validity for rigs is stricter, ending at 110 seconds of age and needing at
// least 50 seconds before both the expiry and fresh-until.
TEST_F(AccountSessionTest, SnapshotTimeLimitsForPricingAndForRigScope) {
  struct Case {
    const char* name;
    std::function<void(AccountSessionTest&)> change;
    int code;
    bool valid_for_rigs;
  };
  // Most cases sit in pairs on either side of a limit. An issue time 5 seconds ahead is tolerated,
  // 6 is not. At 110 seconds of age the expiry is still 190 seconds away, so age alone ends the
  // validity for rigs. A missing fresh-until fails the rigs' check but leaves pricing unaffected.
  const std::vector<Case> cases = {
      {"fresh", [](auto&) {}, 0, true},
      {"adopted 109 s ago", [](auto& t) { t.advance(109); }, 0, true},
      {"adopted 110 s ago", [](auto& t) { t.advance(110); }, 0, false},
      {"adopted 119 s ago", [](auto& t) { t.advance(119); }, 0, false},
      {"adopted 120 s ago", [](auto& t) { t.advance(120); }, 1, false},
      {"issued 5 s ahead", [](auto& t) { t.session_.snapshot->observation.issued_at = t.now() + 5; }, 0, true},
      {"issued 6 s ahead", [](auto& t) { t.session_.snapshot->observation.issued_at = t.now() + 6; }, 1, false},
      {"50 s before expiry", [](auto& t) { t.session_.snapshot->observation.expires_at = t.now() + 50; }, 0, true},
      {"49 s before expiry", [](auto& t) { t.session_.snapshot->observation.expires_at = t.now() + 49; }, 0, false},
      {"expires now", [](auto& t) { t.session_.snapshot->observation.expires_at = t.now(); }, 1, false},
      {"fresh-until 49 s ahead",
       [](auto& t) { t.session_.snapshot->fresh_until = t.clock_.monotonic() + std::chrono::seconds(49); }, 0, false},
      {"no fresh-until", [](auto& t) { t.session_.snapshot->fresh_until.reset(); }, 0, false},
      {"scope no longer eligible", [](auto& t) { t.eligible_[kRig].front().generation = 4; }, 1, false},
      {"no snapshot", [](auto& t) { t.session_.snapshot.reset(); }, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the snapshot with times taken from the current clock, so the seconds that an
    // earlier case advanced do not add to the age in this one.
    SetUp();
    c.change(*this);
    EXPECT_EQ(code(), c.code);
    EXPECT_EQ(valid_for_rig(), c.valid_for_rigs);
    // Review and Apply are offered on the pricing limits.
    EXPECT_EQ(has_scope_authority(session_, context(), {kRig}), c.code == 0);
  }
}

// The policy's rigs against a snapshot that may cover more: each needs its
// exact current entry in it.
TEST_F(AccountSessionTest, ScopeAuthorityNeedsEveryPolicyRigInTheSnapshot) {
  // A second rig with its own generation. Cases add it to the eligible scopes, the snapshot or
  // both, since authority needs it in both places.
  const RigScope other{"102", 1, kProof};
  struct Case {
    const char* name;
    std::function<void(AccountSessionTest&)> change;
    std::vector<std::string> rigs;
    bool authority;
  };
  const std::vector<Case> cases = {
      {"the snapshot's rig", [](auto&) {}, {kRig}, true},
      {"no rigs", [](auto&) {}, {}, false},
      {"a policy rig the snapshot lacks", [&](auto& t) { t.eligible_["102"] = {other}; }, {kRig, "102"}, false},
      {"a snapshot of more rigs",
       [&](auto& t) {
         t.eligible_["102"] = {other};
         // With this line the rig is in the snapshot as well as eligible. The case before it
         // leaves the snapshot alone and is refused for that reason.
         t.session_.snapshot->scope.push_back(other);
       },
       {"102"}, true},
      {"a policy rig without a current lease", [](auto&) {}, {kRig, "102"}, false},
      {"the proof renewed since the snapshot", [](auto& t) { t.eligible_[kRig].front().proof_id = std::string(32, 'e'); },
       {kRig}, false},
      // The snapshot no longer shows what a rig this installation wrote is
      // listed at, even while another policy rig's listing still counts.
      {"a policy rig written since the snapshot",
       [&](auto& t) {
         t.eligible_["102"] = {other};
         t.session_.snapshot->scope.push_back(other);
         // Marking comes after the scope entry is added, so the rig is still covered by the
         // snapshot and only the write can take its authority away.
         mark_listing_written(t.session_, "102");
       },
       {kRig, "102"}, false},
      {"another rig written since the snapshot",
       [&](auto& t) {
         t.eligible_["102"] = {other};
         t.session_.snapshot->scope.push_back(other);
         // The same state as in the case before, but only the unwritten rig is asked about: a
         // write to one rig leaves the authority of the others intact.
         mark_listing_written(t.session_, "102");
       },
       {kRig}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change(*this);
    EXPECT_EQ(has_scope_authority(session_, context(), c.rigs), c.authority);
  }
}

// Several causes share a code, so the name identifies the case and the code only the class of
// refusal. An autoprice on another currency blocks BTC with code 4 only while that currency is
// enabled; the same flag on the disabled LTC price is ignored.
TEST_F(AccountSessionTest, EachContextRefusalInItsOrder) {
  struct Case {
    const char* name;
    std::function<void(AccountSessionTest&)> change;
    // Part of the case because two refusals depend on it alone: ETH has no price and gives 5,
    // while LTC has one that is disabled and gives 6.
    const char* currency;
    int code;
  };
  const std::vector<Case> cases = {
      {"prepared", [](auto&) {}, "BTC", 0},
      {"rig not eligible", [](auto& t) { t.eligible_.erase(kRig); }, "BTC", 1},
      {"two eligible entries",
       [](auto& t) {
         t.eligible_["102"] = {RigScope{"102", 1, kProof}};
         // Looking up the one rig now returns two scopes, its own and that of rig 102, so the
         // lookup no longer names a single entry.
         t.eligible_[kRig].push_back(RigScope{"102", 1, kProof});
         t.session_.snapshot->scope = t.eligible_["102"];
       },
       "BTC", 2},
      {"no listing", [](auto& t) { t.listing().rig_id = "999"; }, "BTC", 1},
      {"not usable, before the session", [](auto& t) {
         // Two faults at once: an offline listing alone gives 3 and a missing session alone gives
         // 2. Getting 3 proves that the listing is judged before the session.
         t.listing().online = false;
         t.session_.client.reset();
       },
       "BTC", 3},
      {"autoprice on another currency", [](auto& t) { t.listing().prices[1] = {"LTC", "1", true, true, {}}; }, "BTC",
       4},
      {"autoprice on but disabled", [](auto& t) { t.listing().prices[1].autoprice = true; }, "BTC", 0},
      {"zero capacity", [](auto& t) { t.listing().advertised.amount = "0.000"; }, "BTC", 7},
      {"measured capacity counts",
       [](auto& t) {
         // The advertised amount is zero as in the refused case above, but a measured 3.5 TH is
         // enough for the capacity to count as positive.
         t.listing().advertised.amount = "0";
         t.listing().measured = {{"24h", {"3.5", "TH"}}};
       },
       "BTC", 0},
      {"no session", [](auto& t) { t.session_.client.reset(); }, "BTC", 2},
      {"last check-in failed", [](auto& t) { t.session_.client->set_status({0, std::nullopt}); }, "BTC", 2},
      {"no verification", [](auto& t) { t.verification_present_ = false; }, "BTC", 2},
      {"verification of another session", [](auto& t) { t.verification_.session_id = std::string(32, 'f'); },
       "BTC", 2},
      {"verification of another epoch", [](auto& t) { ++t.verification_.activation_epoch; }, "BTC", 2},
      {"verification without account", [](auto& t) { t.verification_.account_id.clear(); }, "BTC", 2},
      {"other proof", [](auto& t) { t.verification_.proof_ids = {std::string(32, 'b')}; }, "BTC", 2},
      {"no currency price", [](auto&) {}, "ETH", 5},
      {"currency disabled", [](auto&) {}, "LTC", 6},
      {"no start-up nonce", [](auto& t) { t.session_.identity.startup_nonce.reset(); }, "BTC", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change(*this);
    EXPECT_EQ(code(c.currency), c.code);
  }
}

TEST_F(AccountSessionTest, PreparedInputsCarryTheSessionAndTheSnapshotIdentity) {
  const auto got = prepare_provider_context(session_, context(), kRig, "BTC", now());
  ASSERT_TRUE(got);
  // The scope carries generation and proof as well as the rig id, so what is prepared stays tied
  // to the exact entry that was verified.
  EXPECT_EQ(got->scope, (RigScope{kRig, 3, kProof}));
  EXPECT_EQ(got->price.price, "0.0001");
  EXPECT_EQ(got->session_id, testing::installation_signer().session_id());
  EXPECT_EQ(got->startup_nonce, "startup-nonce");
  EXPECT_EQ(got->provider_userid, "owner");
  EXPECT_EQ(got->context_id, "ctx");

  // The variant that reads the clock itself must refuse when there is no time. From here on now()
  // cannot be used, since it dereferences the missing value.
  clock_.set_wall_seconds(-1);
  EXPECT_FALSE(prepare_provider_context_now(session_, context(), kRig, "BTC"));
}

TEST_F(AccountSessionTest, TheActiveContractStartsInclusiveEndsExclusiveAndMustBeTheOnlyOne) {
  // Contracts differ only in id and times; the rig is the same throughout, so the choice between
  // them rests on time alone.
  auto contract = [&](const char* id, std::uint64_t starts, std::uint64_t ends) {
    Contract c;
    c.rental_id = id;
    c.rig_id = kRig;
    c.starts_at = starts;
    c.ends_at = ends;
    return c;
  };
  // Refers into the held snapshot, so edits reach the next lookup directly. It would dangle if the
  // snapshot were replaced.
  auto& contracts = session_.snapshot->observation.context.contracts;

  // Both contracts touch the current second. The first ends at it and is over, the second starts
  // at it and is running, so a handover has exactly one active contract.
  contracts = {contract("1", now() - 100, now()), contract("2", now(), now() + 60)};
  ActiveGrant grant = find_active_grant(session_, context(), kRig, "BTC");
  EXPECT_TRUE(grant.found);
  EXPECT_EQ(grant.rental_id, "2");
  EXPECT_EQ(grant.ends_at, now() + 60);
  EXPECT_EQ(grant.context_code, 0);

  // Contract 3 also spans the current second, which makes two active. Neither is picked, and the
  // context code stays 0 because the context itself can still be prepared.
  contracts.push_back(contract("3", now() - 5, now() + 5));
  grant = find_active_grant(session_, context(), kRig, "BTC");
  EXPECT_FALSE(grant.found);
  EXPECT_EQ(grant.context_code, 0);

  // The grant is looked up even where no context can be prepared.
  contracts.pop_back();
  // Contract 2 is alone again. The missing ETH price gives context code 5, yet the grant is found:
  // the two results are independent of each other.
  grant = find_active_grant(session_, context(), kRig, "ETH");
  EXPECT_TRUE(grant.found);
  EXPECT_EQ(grant.context_code, 5);

  // Without a readable time no contract can be called active, and the context is refused with code
  // 1.
  clock_.set_wall_seconds(-1);
  grant = find_active_grant(session_, context(), kRig, "BTC");
  EXPECT_FALSE(grant.found);
  EXPECT_EQ(grant.context_code, 1);
}

// Each value is put back before the next is changed, so every refusal has a single cause.
TEST_F(AccountSessionTest, TheSessionIsCurrentOnlyWhenEverythingAgrees) {
  EXPECT_TRUE(is_account_session_current(session_, context()));

  shared_.update([](SharedStatus& s) { s.account_label.clear(); });
  EXPECT_FALSE(is_account_session_current(session_, context()));
  shared_.update([](SharedStatus& s) { s.account_label = "acct-1"; });

  // The signer's epoch and the verification stay as they were; a startup identity that differs
  // from them is enough to end currency.
  session_.identity.activation_epoch = 99;
  EXPECT_FALSE(is_account_session_current(session_, context()));
  session_.identity.activation_epoch = testing::installation_signer().activation_epoch();

  // A check-in still in progress does not count as checked in, even though an earlier one
  // succeeded.
  session_.client->set_status({kSessionCheckinRunning, std::nullopt});
  EXPECT_FALSE(is_account_session_current(session_, context()));
  session_.client->set_status({kSessionCheckedIn, std::nullopt});
  // Passing again after all the restores shows that none of the earlier changes left a trace.
  EXPECT_TRUE(is_account_session_current(session_, context()));
  EXPECT_TRUE(read_account_readiness(session_, shared_));

  // Comes last because nothing here makes the cell readable again. An unreadable status counts as
  // not current and not ready, not as an error to the caller.
  poison_shared_status(shared_);
  EXPECT_FALSE(is_account_session_current(session_, context()));
  EXPECT_FALSE(read_account_readiness(session_, shared_));
}

TEST_F(AccountSessionTest, ExtensionFlagsFollowTheSnapshotTheHoldAndALapsedReview) {
  // Takes a fresh copy on each call, so a check never looks at flags read before the last change.
  auto flags = [&] { return shared_.copy().value(); };
  // No review is prepared yet; the call is used because it also refreshes the readiness flags.
  retire_prepared_review(session_, context());
  EXPECT_TRUE(flags().extension_snapshot_ready);
  EXPECT_TRUE(flags().extension_live_rig_ready);

  shared_.update([](SharedStatus& s) { s.extension_hold = true; });
  // The hold must already be set when this call refreshes the flags. Both readiness flags drop
  // although the snapshot and the live rig are unchanged.
  set_pending_read(session_, context(), true);
  EXPECT_TRUE(flags().extension_pending_read);
  EXPECT_FALSE(flags().extension_snapshot_ready);
  EXPECT_FALSE(flags().extension_live_rig_ready);
  // Lifted so that the refusals below come from the snapshot's age and the missing live rig, not
  // from the hold.
  shared_.update([](SharedStatus& s) { s.extension_hold = false; });

  live_rig_ids_.clear();
  // 120 seconds is the first age at which the snapshot is refused for pricing, so the snapshot
  // flag fails together with the live rig flag.
  advance(120);
  retire_prepared_review(session_, context());
  EXPECT_FALSE(flags().extension_snapshot_ready);
  EXPECT_FALSE(flags().extension_live_rig_ready);
  // With no prepared review there is nothing to retire, so the user sees no message even though
  // both flags are down.
  EXPECT_TRUE(flags().extension_review_message.empty());

  PreparedExtensionReview review;
  review.binding = ActiveRentalBinding{};
  review.binding->rig_id = kRig;
  // The review itself has 600 seconds left, so its retirement follows from the outdated state
  // around it and not from its own expiry.
  review.expires_at = now() + 600;
  session_.prepared_review = review;
  retire_prepared_review(session_, context());
  EXPECT_EQ(flags().extension_review_message, kReviewRetiringText);
}

}  // namespace
}  // namespace bw
