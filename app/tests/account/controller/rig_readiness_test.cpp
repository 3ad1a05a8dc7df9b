/*
 * Checks how an account's lease, verification, session and clock state turns into what each rig
 * may do. The fixture holds one account with a verified context; tests add leases and rig rows,
 * then either call refresh_rig_readiness and read the published list, or ask directly for an exact
 * scope or a renewal decision. Leases end on two clocks, the wall clock of the service's expiry
 * and a local monotonic deadline, and whichever ends first counts. The wall clock must be set
 * before a check, since the verification's age is measured against it.
 */
#include "app/account/controller/rig_readiness.h"

#include <gtest/gtest.h>

#include "app/interfaces/no_profile_views.h"
#include "testing/test_keys.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

constexpr std::uint64_t kReadinessNow = 1'800'000'000;

// The account starts connected, with rigs 101 to 103 verified 30 s ago and no leases. The clock is
// declared first because the account's initializer and its client both use it.
class WorkerRigReadiness : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  TrustedKeySet keys;
  AccountState account = [this] {
    AccountState a;
    a.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    a.clock = &clock;
    // The service pointer is null: readiness is worked out from local state, so nothing here sends
    // a request. Session "s", account "acct" and epoch 7 must agree with the context below and
    // with the leases made by control().
    a.client = std::make_unique<SignedServiceClient>(SignedServiceSession{"s", "acct", 7},
                                                     testing::installation_signer(), nullptr, keys, clock, "issuer");
    a.client->set_session_connected(true);
    // Issued 30 s ago: fresh.
    VerifiedRigContext context{"acct", "s", "grant", "user", 7, kReadinessNow - 30 + kVerificationLifetimeSeconds,
                               {},     {},  {}};
    // The three lists are filled in step, so the same index refers to the same rig in each.
    // Generation 4 equals that of the rows, which a rig needs to be acquirable.
    for (const char* rig : {"101", "102", "103"}) {
      context.proof_rig_ids.push_back(rig);
      context.proof_ids.push_back(std::string("proof-") + rig);
      context.rigs.push_back(VerifiedRigEntry{rig, "", 4, kReadinessNow - 10, 0});
    }
    a.verified_context = context;
    return a;
  }();

  // Gives the rig a live lease that matches the verified context in account, grant, session and
  // epoch, replacing an earlier lease of the same rig. Tests break a single field afterwards to
  // provoke one particular refusal.
  void control(const std::string& rig_id, std::uint64_t expires_at, std::chrono::nanoseconds local_left) {
    LiveController live;
    live.lease.rig_id = rig_id;
    live.lease.account_id = "acct";
    live.lease.grant_id = "grant";
    live.lease.session_id = "s";
    live.lease.activation_epoch = 7;
    // One above the verified 4, so a result showing 5 must have come from the lease and one
    // showing 4 from the row.
    live.lease.generation = 5;
    live.lease.expires_at = expires_at;
    // Counted from the current monotonic time, so later wall clock changes do not move this
    // deadline.
    live.local_deadline = clock.monotonic() + local_left;
    account.live_controllers[rig_id] = live;
  }
  // Appends rows to the shared status, with the generation the verification saw. A lease without a
  // row is still published, after the rigs that have one.
  void rows(std::vector<std::string> rig_ids) {
    account.shared_status->update([&](SharedStatus& s) {
      for (auto& id : rig_ids) s.account_rig_rows.push_back(AccountRigRow{id, 4, 0, std::nullopt, 0});
    });
  }
  std::vector<RigControlReadiness> published() { return account.shared_status->copy()->rig_control_readiness; }
};

TEST_F(WorkerRigReadiness, WhatEachRigOffers) {
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow));
  rows({"101", "102", "103"});
  control("102", kReadinessNow + 600, std::chrono::seconds(300));
  control("103", kReadinessNow + 600, std::chrono::seconds(300));
  control("999", kReadinessNow + 600, std::chrono::seconds(300));  // no row
  // Rig 103 has a valid lease and a recent proof, so being marked stale is the only thing that
  // separates it from 102.
  account.stale_rig_ids.insert("103");
  account.shared_status->update(
      [](SharedStatus& s) { s.saved_controller_operations.push_back(SavedControllerOperation{"101", "a", "b"}); });
  refresh_rig_readiness(account);
  const auto list = published();
  // Three rows in their own order, then the lease of 999 that has no row. In the expected values,
  // kReadinessNow + 91 is the first second at which a verification made 30 s earlier is 121 s old;
  // at + 90 it is exactly 120 s old and still counts.
  ASSERT_EQ(list.size(), 4u);
  const auto code = [](ScopeRefusal r) { return static_cast<std::uint8_t>(r); };
  // 101: a pending operation blocks every action.
  EXPECT_EQ(list[0], (RigControlReadiness{"101", 4, 0, false, false, false, false, false, 0,
                                          code(ScopeRefusal::ControllerCheck)}));
  // 102: controlled, fresh and free, until the verification of 30 s ago is
  // two minutes old.
  EXPECT_EQ(list[1], (RigControlReadiness{"102", 5, kReadinessNow + 600, true, false, true, true, true,
                                          kReadinessNow + 91, code(ScopeRefusal::VerificationOld)}));
  // 103: stale since its control changed; only Stop.
  EXPECT_EQ(list[2], (RigControlReadiness{"103", 5, kReadinessNow + 600, true, false, false, true, false, 0,
                                          code(ScopeRefusal::VerificationOld)}));
  // 999: a lease without a row; only Stop.
  EXPECT_EQ(list[3], (RigControlReadiness{"999", 5, kReadinessNow + 600, true, false, false, true, false, 0,
                                          code(ScopeRefusal::VerificationOld)}));
}

TEST_F(WorkerRigReadiness, AFreeFreshRigWithTheSameGenerationCanBeAcquired) {
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow));
  rows({"101"});
  refresh_rig_readiness(account);
  EXPECT_TRUE(published().at(0).can_acquire);
  // Proof and generation stay as they were, so the lost session alone takes the offer away. The
  // change shows only after another refresh, because the published list is a stored result.
  account.client->set_session_connected(false);
  refresh_rig_readiness(account);
  EXPECT_FALSE(published().at(0).can_acquire);
}

// The window includes both ends: age 0 and age 120 pass, while 121 and one second before the issue
// time fail.
TEST_F(WorkerRigReadiness, ContextFreshnessWindow) {
  VerifiedRigContext context;
  context.expires_at = kReadinessNow + kVerificationLifetimeSeconds;  // issued at kReadinessNow
  EXPECT_TRUE(is_verified_context_fresh(context, kReadinessNow));
  EXPECT_TRUE(is_verified_context_fresh(context, kReadinessNow + 120));
  EXPECT_FALSE(is_verified_context_fresh(context, kReadinessNow + 121));
  EXPECT_FALSE(is_verified_context_fresh(context, kReadinessNow - 1));
  // An expiry smaller than the lifetime has no valid issue time, and subtracting anyway would wrap
  // around.
  context.expires_at = kVerificationLifetimeSeconds - 1;
  EXPECT_FALSE(is_verified_context_fresh(context, 0));
}

TEST_F(WorkerRigReadiness, ExactScope) {
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow));
  control("101", kReadinessNow + 600, std::chrono::seconds(300));
  control("102", kReadinessNow + 600, std::chrono::seconds(300));
  // Asked for in descending order on purpose: the result keeps the caller's order and not that of
  // the lease map. Each entry joins the lease's generation with the proof id from the verified
  // context.
  const auto scope = collect_exact_rig_scope(account, {"102", "101"});
  ASSERT_TRUE(scope);
  EXPECT_EQ(*scope, (std::vector<RigScope>{{"102", 5, "proof-102"}, {"101", 5, "proof-101"}}));

  // A scope is all or nothing. An empty list, a repeated rig, one rig without control or more than
  // the permitted number refuses the whole request; no shorter scope is returned.
  EXPECT_FALSE(collect_exact_rig_scope(account, {}));
  EXPECT_FALSE(collect_exact_rig_scope(account, {"101", "101"}));
  EXPECT_FALSE(collect_exact_rig_scope(account, {"101", "103"}));  // 103 not controlled
  EXPECT_FALSE(collect_exact_rig_scope(account, std::vector<std::string>(1'001, "101")));
  // The lease is still running but belongs to another grant than the verification, so the two
  // cannot be combined into one scope.
  account.live_controllers["102"].lease.grant_id = "other";
  EXPECT_FALSE(collect_exact_rig_scope(account, {"102"}));
}

// A refused scope names the first check its rig fails, never only the rule.
TEST_F(WorkerRigReadiness, ARefusedScopeNamesWhatHoldsItsRigBack) {
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow));
  control("101", kReadinessNow + 600, std::chrono::seconds(300));
  control("102", kReadinessNow + 600, std::chrono::seconds(300));
  account.live_controllers["102"].lease.grant_id = "other";
  account.shared_status->update([](SharedStatus& s) {
    s.saved_controller_operations.push_back(SavedControllerOperation{"103", "a", "b"});
  });
  // Returns the reason together with the rig it concerns. Refusals about the list as a whole, such
  // as its length, leave the rig empty.
  const auto refusal = [&](std::vector<std::string> rigs) {
    const ExactRigScope checked = check_exact_rig_scope(account, rigs);
    EXPECT_FALSE(checked.scope);
    return std::make_pair(checked.refusal, checked.rig_id);
  };
  using R = ScopeRefusal;
  EXPECT_EQ(refusal({}), std::make_pair(R::NoRigs, std::string()));
  // These ids are also duplicates, so getting TooManyRigs shows that the length is checked first.
  EXPECT_EQ(refusal(std::vector<std::string>(1'001, "101")), std::make_pair(R::TooManyRigs, std::string()));
  EXPECT_EQ(refusal({"101", "101"}), std::make_pair(R::Duplicate, std::string("101")));
  EXPECT_EQ(refusal({"101", "104"}), std::make_pair(R::NotControlled, std::string("104")));
  // Rig 103 has no lease either; its open operation is reported first.
  EXPECT_EQ(refusal({"103"}), std::make_pair(R::ControllerCheck, std::string("103")));
  EXPECT_EQ(refusal({"101", "102"}), std::make_pair(R::OtherSession, std::string("102")));
  // The verification of 30 s ago is more than two minutes old 91 s on.
  EXPECT_TRUE(check_exact_rig_scope(account, {"101"}).scope);
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow + 91));
  EXPECT_EQ(refusal({"101"}), std::make_pair(R::VerificationOld, std::string("101")));
  // The verification is still too old at this point, yet the missing session is named, as it comes
  // earlier in the order of checks. The unreadable clock below comes before both.
  account.client->set_session_connected(false);
  EXPECT_EQ(refusal({"101"}), std::make_pair(R::NoSession, std::string("101")));
  clock.set_wall_seconds(-1);
  EXPECT_EQ(refusal({"101"}), std::make_pair(R::ClockUnreadable, std::string("101")));
}

// A ready rig is published with the second it stops being ready on its own:
// the end of its verification's two minutes, or its lease's end on either
// clock when that comes first.
TEST_F(WorkerRigReadiness, ReadinessSaysUntilWhenAndWhatItLapsesFor) {
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow));
  rows({"101", "102", "103"});
  // Three limits compete: the verification lapses at + 91, and each lease has a wall expiry and a
  // local deadline. Rig 101 gets min(91, 600, 300) = 91, rig 102 min(91, 60, 300) = 60 and rig 103
  // min(91, 600, 40) = 40. The reason published with the time belongs to the limit that won.
  control("101", kReadinessNow + 600, std::chrono::seconds(300));
  control("102", kReadinessNow + 60, std::chrono::seconds(300));
  control("103", kReadinessNow + 600, std::chrono::seconds(40));
  refresh_rig_readiness(account);
  const auto list = published();
  ASSERT_EQ(list.size(), 3u);
  const auto lapse = [](const RigControlReadiness& r) {
    return std::make_pair(r.scope_ready_until, static_cast<ScopeRefusal>(r.scope_refusal));
  };
  EXPECT_EQ(lapse(list[0]), std::make_pair(kReadinessNow + 91, ScopeRefusal::VerificationOld));
  EXPECT_EQ(lapse(list[1]), std::make_pair(kReadinessNow + 60, ScopeRefusal::NotControlled));
  EXPECT_EQ(lapse(list[2]), std::make_pair(kReadinessNow + 40, ScopeRefusal::NotControlled));
}

TEST_F(WorkerRigReadiness, RenewalMarginOnBothClocks) {
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow));
  // Exactly 150 s left already calls for renewal, while one nanosecond more does not. The wall
  // expiry is 600 s away here, so the local deadline decides alone; further down the roles are
  // swapped.
  control("101", kReadinessNow + 600, std::chrono::seconds(150));
  auto due = describe_controller_readiness(account, {"101"});
  ASSERT_TRUE(std::holds_alternative<RenewalNeeded>(due));
  EXPECT_EQ(std::get<RenewalNeeded>(due).generation, 5u);

  control("101", kReadinessNow + 600, std::chrono::seconds(150) + std::chrono::nanoseconds(1));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(describe_controller_readiness(account, {"101"})));
  control("101", kReadinessNow + 150, std::chrono::seconds(300));
  EXPECT_TRUE(std::holds_alternative<RenewalNeeded>(describe_controller_readiness(account, {"101"})));

  EXPECT_EQ(std::get<std::string>(describe_controller_readiness(account, {"102"})),
            "Take control of the selected rigs before automatic pricing resumes.");
  // A lease whose expiry equals the current second has ended, and it gets a different message from
  // a rig that was not controlled at all.
  control("101", kReadinessNow, std::chrono::seconds(300));
  EXPECT_EQ(std::get<std::string>(describe_controller_readiness(account, {"101"})),
            "Controller access expired. Verify and take control of the rigs again.");
  // The lease is still the expired one, so this shows that the clock is examined before the lease.
  clock.set_wall_seconds(-1);
  EXPECT_EQ(std::get<std::string>(describe_controller_readiness(account, {"101"})),
            "The local clock needs attention.");
}

TEST_F(WorkerRigReadiness, ExpiredLeasesAreDroppedAndResetForgetsEverything) {
  clock.set_wall_seconds(static_cast<std::int64_t>(kReadinessNow));
  control("101", kReadinessNow + 600, std::chrono::seconds(1));
  control("102", kReadinessNow + 600, std::chrono::seconds(300));
  // Moves only the monotonic clock. The lease of 101 has 600 s left by the wall clock but reaches
  // its local deadline exactly, and reaching it is enough to be dropped on the next refresh.
  clock.advance_monotonic(std::chrono::seconds(1));
  refresh_rig_readiness(account);
  EXPECT_EQ(account.live_controllers.count("101"), 0u);
  EXPECT_EQ(account.live_controllers.count("102"), 1u);

  reset_account_session_state(account);
  EXPECT_TRUE(account.live_controllers.empty());
  EXPECT_FALSE(account.verified_context);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(account.client);  // kept
}

}  // namespace
}  // namespace bw
