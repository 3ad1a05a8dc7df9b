// What a preparation step does next about a scope's controller leases,
// from the live leases, the account view's rows and the open operations.

#include "app/account/rigs/scope_control.h"

#include <gtest/gtest.h>

#include "core/tests/controller/controller_fixture.h"
#include "testing/fake_clock.h"

namespace bw::scope_control {
namespace {

// Lease ends in the tables are offsets from this second, so an end equal to it has just been
// reached.
constexpr std::uint64_t kScopeNow = 1'000'000;
constexpr const char* kOwnSession = testing::kTestSessionId;

// The default generation of 5 differs from the 9 given to live leases, so an expected result shows
// whether its generation came from a row or from a lease.
struct ScopeRow {
  const char* rig;
  std::uint8_t state;
  std::optional<std::string> holder;
  std::uint64_t lease_end = 0;
  std::uint64_t generation = 5;
};

class ScopeControlTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // Also called between table cases. A new status cell is needed because rows() appends and would
  // otherwise pile up rows from earlier cases.
  void reset() {
    account_ = AccountState{};
    clock_.set_wall_seconds(kScopeNow);
    account_.clock = &clock_;
    account_.shared_status = std::make_shared<SharedStatusCell>();
    // This is where the account gets its own session id. Rows held by kOwnSession carry the same
    // id, which is what separates this installation's leases from those of "other".
    account_.client = std::make_unique<SignedServiceClient>(
        SignedServiceSession{kOwnSession, controller_test::kAccountId, testing::kTestActivationEpoch},
        controller_test::signer(), nullptr, controller_test::trusted_keys(), clock_, controller_test::kIssuer);
  }
  void rows(const std::vector<ScopeRow>& given, const std::vector<std::string>& pending = {}) {
    account_.shared_status->update([&](SharedStatus& s) {
      for (const ScopeRow& r : given) {
        AccountRigRow row;
        row.rig_id = r.rig;
        row.controller_state = r.state;
        row.holder_session = r.holder;
        row.lease_end = r.lease_end;
        row.generation = r.generation;
        s.account_rig_rows.push_back(row);
      }
      // Only the rig id matters to these cases; the other two values are fillers.
      for (const std::string& rig : pending) s.saved_controller_operations.push_back({rig, "a", "b"});
    });
  }
  // Sets the wall-clock expiry and the monotonic deadline to the same distance, so the two agree
  // on the time left. A second call for the same rig replaces its lease.
  void live(const std::string& rig, std::uint64_t seconds_left) {
    LiveController controller;
    controller.lease.rig_id = rig;
    controller.lease.generation = 9;
    controller.lease.expires_at = kScopeNow + seconds_left;
    controller.local_deadline = clock_.monotonic() + std::chrono::seconds(seconds_left);
    account_.live_controllers[rig] = controller;
  }

  testing::FakeClock clock_;
  AccountState account_;
};

// The margin is 150 seconds and inclusive: with 151 left a lease is current, with exactly 150 it
// is renewed. Rig 1 stays at 151, so the second result must name rig 2 with its lease generation.
TEST_F(ScopeControlTest, LiveLeasesAreRenewedWithinTheMarginAndOtherwiseCurrent) {
  live("1", 151);
  live("2", 400);
  EXPECT_EQ(classify_scope_control(account_, {"1", "2"}), ScopeControl(AllControlled{}));
  live("2", 150);
  EXPECT_EQ(classify_scope_control(account_, {"1", "2"}), ScopeControl(Renew{"2", 9}));
}

TEST_F(ScopeControlTest, RigsWithoutALeaseAreClassifiedByTheirRows) {
  struct Case {
    const char* what;
    std::vector<ScopeRow> rows;
    std::vector<std::string> pending;
    std::vector<std::string> scope;
    ScopeControl expected;
  };
  // Where rigs of one scope differ, the order of answers shows: a rig held elsewhere outranks one
  // without a row, and of two waits, 40 and 20 seconds, the shorter is reported. An own lease
  // ending exactly now counts as ended. A pending operation blocks acquiring even a rig that is
  // free or whose own lease has ended.
  const Case cases[] = {
      {"free rig", {{"1", 0, std::nullopt}}, {}, {"1"}, Acquire{"1", 5}},
      {"draining rig is acquired", {{"1", 2, "other"}}, {}, {"1"}, Acquire{"1", 5}},
      {"free rig with a pending operation", {{"1", 0, std::nullopt}}, {"1"}, {"1"}, HeldElsewhere{{"1"}}},
      {"two rigs held by others", {{"1", 0, "other"}, {"2", 1, "other", kScopeNow + 50}}, {}, {"1", "2"},
       HeldElsewhere{{"1", "2"}}},
      {"a rig without a row", {{"1", 1, kOwnSession, kScopeNow + 30}}, {}, {"1", "2"}, NeedsConfirmation{{"2"}}},
      {"held elsewhere comes before confirmation", {{"1", 0, "other"}}, {}, {"1", "2"}, HeldElsewhere{{"1"}}},
      {"own earlier leases: the shortest wait",
       {{"1", 1, kOwnSession, kScopeNow + 40}, {"2", 1, kOwnSession, kScopeNow + 20}}, {}, {"1", "2"},
       WaitForPriorLease{20}},
      {"own earlier lease already ended", {{"1", 1, kOwnSession, kScopeNow}}, {}, {"1"}, Acquire{"1", 5}},
      // A verification after the lease lapsed here marks the row "verified,
      // not assigned" and keeps this session as its holder: still this
      // installation's own lease, never another controller's.
      {"own ended lease marked unassigned",
       {{"1", 0, kOwnSession, kScopeNow}, {"2", 0, kOwnSession, kScopeNow - 5}}, {}, {"1", "2"}, Acquire{"1", 5}},
      {"own running lease marked unassigned", {{"1", 0, kOwnSession, kScopeNow + 30}}, {}, {"1"},
       WaitForPriorLease{30}},
      {"own lease marked unassigned with a pending operation", {{"1", 0, kOwnSession, kScopeNow}}, {"1"}, {"1"},
       HeldElsewhere{{"1"}}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty account, since its rows and pending operations are added to
    // what is there.
    reset();
    rows(c.rows, c.pending);
    EXPECT_EQ(classify_scope_control(account_, c.scope), c.expected) << c.what;
  }
}

TEST_F(ScopeControlTest, AnUnreadableClockNeedsConfirmationOfTheWholeScope) {
  rows({{"1", 0, std::nullopt}});
  // A negative wall time makes the clock unreadable. Rig 1 is free by its row and would otherwise
  // be acquired, yet without a time no lease end can be judged, so both rigs are returned.
  clock_.set_wall_seconds(-1);
  EXPECT_EQ(classify_scope_control(account_, {"1", "2"}), ScopeControl(NeedsConfirmation{{"1", "2"}}));
}

}  // namespace
}  // namespace bw::scope_control
