// Keyed gates, the public egress budget and the back-off records.

#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"

namespace bw::nonce_test {
namespace {

// Drives the two keyed gates, the anonymous egress reservation and the back-off recorders against
// a real SQLite store and a test clock. A test puts the store into a state, moves the clock, then
// checks the wait that comes back and often the rows, read through a second raw connection. The
// same figures recur: an attempt counts for 96 s, an active one blocks for 36 s, and 80 units fit
// in a window. wait_of turns a refusal into its seconds and gives 0 for a success or another kind
// of error, so a test that expects a nonzero wait fails on both.
std::uint64_t wait_of(const ProfileStatus& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() || r.error().kind != ProfileErrorKind::ProviderWait ? 0 : r.error().seconds;
}
// Keeps the outcome and leaves out the gate, so that wait_of and kind_of can take a hold result.
// The gate and its guards stay with the caller.
ProfileStatus status_of(const ProfileResult<SendGate>& r) {
  if (r.ok()) return Ok<ProfileError>();
  return Err{r.error()};
}

using GateTest = NonceStoreTest;

TEST_F(GateTest, HoldGateIdMustBeADigest) {
  NonceStore store = key_with(0, 0);
  for (const std::string& id : {std::string(63, 'a'), std::string(64, 'A')}) {
    EXPECT_EQ(kind_of(status_of(hold_keyed_send_gate(store, id))), ProfileErrorKind::Binding);
  }
  // No lock was taken: another handle reserves meanwhile.
  auto gate = hold_keyed_send_gate(store, hex_id(5));
  ASSERT_TRUE(gate.ok());
  EXPECT_EQ(gate->id, hex_id(5));
  EXPECT_EQ(gate->k, store.k);
}

// The schema is complete but the key has no row in bw_provider_dispatch. Both gates answer Binding
// and add nothing, unlike a reservation, which creates the row.
TEST_F(GateTest, KeyWithoutPacingRowIsRefusedAndLeftAlone) {
  NonceStore store = open_key();
  make_full_schema();
  RawDb db(store_path());
  const std::string before = db.dump();
  EXPECT_EQ(kind_of(status_of(hold_keyed_send_gate(store, hex_id(5)))), ProfileErrorKind::Binding);
  EXPECT_EQ(kind_of(check_keyed_send_gate(store)), ProfileErrorKind::Binding);
  EXPECT_EQ(db.dump(), before);
}

TEST_F(GateTest, GatesCountWhatTheirCallersMustWaitFor) {
  struct Case {
    const char* name;
    int key_weight;
    int egress_weight;
    std::int64_t backoff;
    std::uint64_t hold_wait;
    std::uint64_t check_wait;
  };
  // Holding the gate ignores the back-off and both budgets; the check counts them. A weight of 80
  // leaves no room until the window ends after 96 s, while 74 still passes.
  const Case cases[] = {
      {"back-off 100", 0, 0, 100, 0, 100},
      {"key 80", 80, 0, 0, 0, 96},
      {"key 74", 74, 0, 0, 0, 0},
      {"egress 80", 0, 80, 0, 0, 96},
  };
  for (const auto& c : cases) {
    ::unlink(store_path().c_str());
    NonceStore store = key_with(c.key_weight, c.egress_weight, c.backoff);
    auto held = hold_keyed_send_gate(store, hex_id(5));
    if (c.hold_wait == 0) {
      EXPECT_TRUE(held.ok()) << c.name;
    } else {
      EXPECT_EQ(wait_of(status_of(held)), c.hold_wait) << c.name;
    }
    if (held.ok()) {
      // held lives until the end of the loop body, so its guards are released by hand and the
      // check runs without them.
      held->key_guard.release();
      held->store_guard.release();
    }
    auto checked = check_keyed_send_gate(store);
    if (c.check_wait == 0) {
      EXPECT_TRUE(checked.ok()) << c.name;
    } else {
      EXPECT_EQ(wait_of(checked), c.check_wait) << c.name;
    }
  }
}

TEST_F(GateTest, ClaimedCollectionHoldsOnlyTheHoldGate) {
  NonceStore store = open_key();
  {
    auto collection = reserve_whoami_send(store);
    ASSERT_TRUE(collection.ok());
    ASSERT_TRUE(claim_context_collect(store, std::move(collection).value(), "collect-1", hex_id(7)).ok());
  }
  // The collection stays active for 36 s. After 16 s the check already lets a claimed collection
  // by, but holding the gate must wait the remaining 36 - 16 = 20 s.
  clock.advance_seconds(16);
  EXPECT_TRUE(check_keyed_send_gate(store).ok());
  EXPECT_EQ(wait_of(status_of(hold_keyed_send_gate(store, hex_id(5)))), 20u);
}

TEST_F(GateTest, RevisionMovesOnlyWhenThePassChangesTheRow) {
  NonceStore store = open_key();
  { ASSERT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok()); }
  RawDb db(store_path());
  clock.advance_seconds(40);  // the active deadline passes: the row changes
  // Read after the clock moved and before the check, so the step to before + 1 belongs to the pass
  // that clears the deadline. The second check finds nothing to change and leaves the revision
  // alone.
  const auto before = db.integer("SELECT revision FROM bw_provider_dispatch");
  ASSERT_TRUE(check_keyed_send_gate(store).ok());
  EXPECT_EQ(db.integer("SELECT revision FROM bw_provider_dispatch"), before + 1);
  ASSERT_TRUE(check_keyed_send_gate(store).ok());
  EXPECT_EQ(db.integer("SELECT revision FROM bw_provider_dispatch"), before + 1);
  clock.advance_seconds(60);  // the window ends: the attempt goes
  ASSERT_TRUE(check_keyed_send_gate(store).ok());
  EXPECT_EQ(db.integer("SELECT count(*) FROM bw_provider_attempts"), 0);
  EXPECT_EQ(db.integer("SELECT revision FROM bw_provider_dispatch"), before + 2);
}

TEST_F(NonceStoreTest, FirstAnonymousEgressCompletesTheSchema) {
  { NonceStore created = open_key(); }
  NonceStore store = open_anonymous();
  ASSERT_TRUE(reserve_anonymous_egress(store).ok());
  RawDb db(store_path());
  // The columns are joined without a separator: revision 1, no active id, back-off 0.
  EXPECT_EQ(db.text("SELECT revision||active_id||backoff_seconds FROM bw_provider_dispatch WHERE k=''"), "10");
  EXPECT_EQ(db.text("SELECT k||weight FROM bw_provider_egress_attempts"), "1");
  EXPECT_EQ(db.integer("SELECT count(*) FROM bw_provider_egress"), 1);
}

TEST_F(NonceStoreTest, AnonymousEgressSharesEightyUnitsWithKeyedSends) {
  NonceStore keyed = open_key();
  { ASSERT_TRUE(reserve_keyed_send(keyed, kListingWriteWeight).ok()); }
  NonceStore store = open_anonymous();
  // The keyed write took 1 unit, so 79 anonymous sends of 1 unit fill the shared 80.
  for (int i = 0; i < 79; ++i) ASSERT_TRUE(reserve_anonymous_egress(store).ok()) << i;
  clock.advance_seconds(10);
  RawDb db(store_path());
  EXPECT_EQ(wait_of(reserve_anonymous_egress(store)), 86u);
  // The refused send added no attempt, yet its pass was committed: last has moved to the present
  // second.
  EXPECT_EQ(db.integer("SELECT count(*) FROM bw_provider_egress_attempts"), 80);
  EXPECT_EQ(db.integer("SELECT CAST(last AS INTEGER) FROM bw_provider_egress"),
            clock.wall_nanoseconds() / testing::kNanosPerSecond);
  // 10 + 86 = 96 s, so all 80 attempts leave the window together and the one row left is the new
  // send.
  clock.advance_seconds(86);
  ASSERT_TRUE(reserve_anonymous_egress(store).ok());
  EXPECT_EQ(db.integer("SELECT count(*) FROM bw_provider_egress_attempts"), 1);
}

TEST_F(NonceStoreTest, EgressClockSetBackRestartsEveryWindow) {
  { NonceStore created = open_key(); }
  NonceStore store = open_anonymous();
  ASSERT_TRUE(reserve_anonymous_egress(store).ok());
  clock.advance_seconds(50);
  clock.set_wall_nanoseconds(clock.wall_nanoseconds() - 3600 * testing::kNanosPerSecond);
  ASSERT_TRUE(reserve_anonymous_egress(store).ok());
  RawDb db(store_path());
  EXPECT_EQ(db.text("SELECT clock_rebases FROM bw_provider_egress"), "1");
  // The pass that meets the set-back dates the first attempt anew, so both attempts carry the same
  // time.
  EXPECT_EQ(db.integer("SELECT count(DISTINCT at) FROM bw_provider_egress_attempts"), 1);
  clock.advance_seconds(95);  // the first attempt's window restarted at the set-back
  ASSERT_TRUE(reserve_anonymous_egress(store).ok());
  EXPECT_EQ(db.integer("SELECT count(*) FROM bw_provider_egress_attempts"), 3);
}

TEST_F(NonceStoreTest, AnonymousBackoffs) {
  { NonceStore created = open_key(); }
  NonceStore store = open_anonymous();
  EXPECT_EQ(kind_of(record_anonymous_backoff(store, 30)), ProfileErrorKind::Binding);  // no schema yet
  ASSERT_TRUE(reserve_anonymous_egress(store).ok());
  EXPECT_EQ(kind_of(record_anonymous_backoff(store, 0)), ProfileErrorKind::Binding);
  EXPECT_EQ(kind_of(record_anonymous_backoff(store, 86401)), ProfileErrorKind::Binding);
  RawDb db(store_path());
  // 7200 is accepted but stored as the ceiling of 3600, whereas 86401 was refused outright.
  ASSERT_TRUE(record_anonymous_backoff(store, 7200).ok());
  EXPECT_EQ(db.text("SELECT backoff_seconds FROM bw_provider_dispatch WHERE k=''"), "3600");
  db.exec("UPDATE bw_provider_dispatch SET backoff_seconds=120 WHERE k=''");
  ASSERT_TRUE(record_anonymous_backoff(store, 30).ok());
  EXPECT_EQ(db.text("SELECT backoff_seconds FROM bw_provider_dispatch WHERE k=''"), "120");
  clock.advance_seconds(10);
  EXPECT_EQ(wait_of(reserve_anonymous_egress(store)), 110u);

  db.exec("UPDATE bw_provider_dispatch SET backoff_seconds=0 WHERE k=''");
  // A new handle carries no memory of the 120 s back-off. The 30 s are kept as given; a keyed
  // back-off would be raised to 60.
  NonceStore fresh = open_anonymous();
  ASSERT_TRUE(record_anonymous_backoff(fresh, 30).ok());
  clock.advance_seconds(10);
  EXPECT_EQ(wait_of(reserve_anonymous_egress(fresh)), 20u);
  // Read after the refused call, so the single step to revision + 1 is the pass that clears the
  // expired back-off and admits the send.
  const auto revision = db.integer("SELECT revision FROM bw_provider_dispatch WHERE k=''");
  clock.advance_seconds(20);
  ASSERT_TRUE(reserve_anonymous_egress(fresh).ok());
  EXPECT_EQ(db.text("SELECT backoff_seconds FROM bw_provider_dispatch WHERE k=''"), "0");
  EXPECT_EQ(db.integer("SELECT revision FROM bw_provider_dispatch WHERE k=''"), revision + 1);
  // An anonymous operation on a keyed handle, and the reverse.
  NonceStore keyed = open_key();
  EXPECT_EQ(kind_of(reserve_anonymous_egress(keyed)), ProfileErrorKind::Binding);
  EXPECT_EQ(kind_of(record_provider_backoff(fresh, 60)), ProfileErrorKind::Binding);
}

TEST_F(NonceStoreTest, ProviderBackoffIsHeldBetweenOneMinuteAndAnHourAndNeverShortened) {
  NonceStore store = open_key();
  EXPECT_EQ(kind_of(record_provider_backoff(store, 60)), ProfileErrorKind::Binding);  // no schema yet
  { ASSERT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok()); }
  RawDb db(store_path());
  ASSERT_TRUE(record_provider_backoff(store, 0).ok());
  EXPECT_EQ(db.text("SELECT backoff_seconds FROM bw_provider_dispatch"), "60");
  ASSERT_TRUE(record_provider_backoff(store, 10000).ok());
  EXPECT_EQ(db.text("SELECT backoff_seconds FROM bw_provider_dispatch"), "3600");
  clock.advance_seconds(600);
  // 600 of the 3600 s have passed. The 60 asked for is less than the 3000 left, so the 3000 stay,
  // and the row now holds the remainder, not the first length.
  ASSERT_TRUE(record_provider_backoff(store, 60).ok());
  EXPECT_EQ(db.text("SELECT backoff_seconds FROM bw_provider_dispatch"), "3000");
  // The lambda turns the reservation into a plain status for wait_of. The 36 s of the earlier send
  // are long over, so the back-off alone sets this wait.
  EXPECT_EQ(wait_of([&]() -> ProfileStatus {
              auto r = reserve_keyed_send(store, kOwnerReadWeight);
              if (r.ok()) return Ok<ProfileError>();
              return Err{r.error()};
            }()),
            3000u);
}

}  // namespace
}  // namespace bw::nonce_test
