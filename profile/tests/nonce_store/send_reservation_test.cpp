// Keyed reservations: nonces, the pacing deadlines and both budgets.

#include <limits>
#include <thread>

#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"

namespace bw::nonce_test {
namespace {

// Exercises keyed reservations from the first nonce of a key to refusal by a lock held on another
// thread. A reservation runs one pass over the store: it settles passed deadlines, tests the
// active attempt and the key and egress budgets, then stores a block of nonces and the new
// attempt. Tests seed rows through a raw connection or make real sends, move the clock and compare
// the wait or error kind. Deadlines are remembered by the handle, so several tests depend on
// whether the handle is the old one or newly opened.
ProfileErrorKind reservation_kind(const ProfileResult<SendReservation>& r) {
  // A success reads as Missing, so a test that expects another kind fails on it instead of reading
  // an error that is not there.
  return r.ok() ? ProfileErrorKind::Missing : r.error().kind;
}
// Gives the seconds of a ProviderWait refusal. A success also records a failure, and another error
// kind gives 0, which matches none of the waits expected here.
std::uint64_t reservation_wait(const ProfileResult<SendReservation>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() || r.error().kind != ProfileErrorKind::ProviderWait ? 0 : r.error().seconds;
}

TEST_F(NonceStoreTest, FirstReservationOfAKeyStartsAtTheClockCandidate) {
  NonceStore store = open_key();
  auto reservation = reserve_keyed_send(store, kOwnerReadWeight);
  ASSERT_TRUE(reservation.ok());
  // An owner read weighs 6 and gets one nonce for each unit: candidate to candidate + 5. The
  // nonces table keeps just the last of the block, from which the next one continues.
  ASSERT_EQ(reservation->nonces.size(), 6u);
  EXPECT_EQ(reservation->nonces.front(), candidate());
  EXPECT_EQ(reservation->nonces.back(), candidate() + 5);
  EXPECT_TRUE(reservation->store_guard.held());
  EXPECT_TRUE(reservation->key_guard.held());
  RawDb db(store_path());
  EXPECT_EQ(db.integer("SELECT nonce FROM nonces"), candidate() + 5);
  // The joined text is revision 2, the reservation's own id as the active attempt, and quarantine
  // 0.
  EXPECT_EQ(db.text("SELECT revision||active_id||quarantine FROM bw_provider_dispatch"), "2" + reservation->id + "0");
  EXPECT_EQ(db.integer("SELECT weight FROM bw_provider_egress_attempts WHERE id=" + sql_text(reservation->id)), 6);
}

TEST_F(NonceStoreTest, SecondReservationWaitsForTheActiveDeadline) {
  NonceStore store = open_key();
  { ASSERT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok()); }
  clock.advance_seconds(10.5);
  EXPECT_EQ(reservation_wait(reserve_keyed_send(store, kOwnerReadWeight)), 26u);  // 25.5 s left, rounded up
  // A new handle (a restart) knows no deadline but the stored active attempt: the full 36 s.
  NonceStore restarted = open_key();
  EXPECT_EQ(reservation_wait(reserve_keyed_send(restarted, kOwnerReadWeight)), 36u);
  // Counted from the restarted handle's first refusal, which is when it dated the deadline. The
  // budgets do not interfere: 6 + 6 units are far below 80.
  clock.advance_seconds(36);
  EXPECT_TRUE(reserve_keyed_send(restarted, kOwnerReadWeight).ok());
}

// Nonces without a pacing row mean that earlier sends cannot be counted. The pass creates the row
// quarantined and adds an attempt of weight 80, which fills the key's budget, so even a write of
// weight 1 waits the whole 96 s. The refusal still leaves these rows stored.
TEST_F(NonceStoreTest, KeyWithNoncesButNoPacingRowStartsQuarantinedWithItsWindowTaken) {
  NonceStore store = open_key();
  make_full_schema();
  RawDb(store_path()).exec("INSERT INTO nonces VALUES(" + sql_text(store.k) + ",5," + wall_text() + ")");
  EXPECT_EQ(reservation_wait(reserve_keyed_send(store, kListingWriteWeight)), 96u);
  RawDb db(store_path());
  EXPECT_EQ(db.text("SELECT quarantine FROM bw_provider_dispatch"), "1");
  EXPECT_EQ(db.text("SELECT weight FROM bw_provider_attempts"), "80");
}

TEST_F(NonceStoreTest, NoncesOnlyGrow) {
  NonceStore store = open_key();
  make_full_schema();
  const std::int64_t ahead = candidate() + 1'000'000;
  RawDb(store_path()).exec("INSERT INTO nonces VALUES(" + sql_text(store.k) + "," + std::to_string(ahead) + ",0)");
  // The pacing row keeps the key off the quarantine path, so the reservation gets as far as
  // choosing nonces.
  RawDb(store_path()).exec("INSERT INTO bw_provider_dispatch VALUES(" + sql_text(store.k) + ",1,'',0,0,0)");
  auto reservation = reserve_keyed_send(store, kIdentityReadWeight);
  ASSERT_TRUE(reservation.ok());
  // The stored nonce is ahead of the clock candidate, so the block continues from it and ignores
  // the clock.
  EXPECT_EQ(reservation->nonces.front(), ahead + 1);
  // The block must end within 2^63 - 1.
  NonceStore other = open_key(kKeyB);
  // This value leaves 4 nonces below the limit of 9223372036854775807. An owner read needs 6, so
  // the block is refused whole and not cut short.
  RawDb(store_path()).exec("INSERT INTO nonces VALUES(" + sql_text(other.k) + ",9223372036854775803,0)");
  RawDb(store_path()).exec("INSERT INTO bw_provider_dispatch VALUES(" + sql_text(other.k) + ",1,'',0,0,0)");
  EXPECT_EQ(reservation_kind(reserve_keyed_send(other, kOwnerReadWeight)), ProfileErrorKind::Overflow);
}

TEST_F(NonceStoreTest, ClockSetBackQuarantinesTheKey) {
  NonceStore store = open_key();
  std::int64_t last_nonce = 0;
  {
    auto first = reserve_keyed_send(store, kOwnerReadWeight);
    ASSERT_TRUE(first.ok());
    last_nonce = first->nonces.back();
  }
  clock.advance_seconds(100);
  clock.set_wall_nanoseconds(clock.wall_nanoseconds() - 3600 * testing::kNanosPerSecond);
  // 100 s had passed, enough to end both the deadline and the window, but the set-back starts the
  // waiting again.
  EXPECT_GE(reservation_wait(reserve_keyed_send(store, kOwnerReadWeight)), 36u);
  RawDb db(store_path());
  EXPECT_EQ(db.text("SELECT quarantine||clock_rebases FROM bw_provider_dispatch"), "11");
  // The pass gives the key's nonce row and the egress row the same new time, so neither stays
  // ahead of the clock.
  EXPECT_EQ(db.text("SELECT last FROM nonces"), db.text("SELECT last FROM bw_provider_egress"));
  clock.advance_seconds(36);
  auto after = reserve_keyed_send(store, kOwnerReadWeight);
  ASSERT_TRUE(after.ok());
  // The wall clock is still almost an hour behind the first send. The nonces grow all the same
  // because they continue from the stored one.
  EXPECT_GT(after->nonces.front(), last_nonce);
}

// Live weight of the key, or of every key, already in the windows.
TEST_F(NonceStoreTest, BudgetsAdmitEightyUnits) {
  struct Case {
    const char* name;
    int key_weight;
    int egress_weight;
    bool waits;
  };
  // An owner read adds 6 units: 74 + 6 = 80 is admitted and 75 + 6 = 81 waits. Each row loads one
  // budget and leaves the other empty, so it is clear which of them refuses.
  const Case cases[] = {{"key 74", 74, 0, false}, {"key 75", 75, 0, true},
                        {"egress 74", 0, 74, false}, {"egress 75", 0, 75, true}};
  for (const auto& c : cases) {
    ::unlink(store_path().c_str());
    NonceStore setup = open_key();
    make_full_schema();
    {
      RawDb db(store_path());
      db.exec("INSERT INTO bw_provider_dispatch VALUES(" + sql_text(setup.k) + ",1,'',0,0,0)");
      if (c.key_weight > 0) {
        db.exec("INSERT INTO bw_provider_attempts VALUES(" + sql_text(setup.k) + "," + sql_text(hex_id(1)) + "," +
                std::to_string(c.key_weight) + ",0,'','')");
      }
      if (c.egress_weight > 0) {
        db.exec("INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(2)) + ",''," +
                std::to_string(c.egress_weight) + "," + wall_text() + ")");
      }
    }
    // A second handle, opened after the rows were seeded, so it has to rebuild the key's window
    // from them. It dates that window at its first reservation and not at opening, which is why
    // the 10 s that pass next are not taken off the 96.
    NonceStore store = open_key();
    clock.advance_seconds(10);
    auto reservation = reserve_keyed_send(store, kOwnerReadWeight);
    if (c.waits) {
      // A rebuilt key window is a whole 96 s; the egress window runs from its stored time.
      EXPECT_EQ(reservation_wait(reservation), c.key_weight > 0 ? 96u : 86u) << c.name;
    } else {
      EXPECT_TRUE(reservation.ok()) << c.name;
    }
  }
}

TEST_F(NonceStoreTest, ClaimedCollectionExcusesTheRulesThatAllowIt) {
  struct Case {
    const char* name;
    std::uint32_t weight;
    ActiveRule rule;
    bool proceeds;
  };
  // The rule decides and not the weight: the same owner read goes out with ClaimedProbe and waits
  // without it. The refused cases wait 36 - 1 = 35 s.
  const Case cases[] = {
      {"listing write", kListingWriteWeight, ActiveRule::ListingWrite, true},
      {"owner read with probe", kOwnerReadWeight, ActiveRule::ClaimedProbe, true},
      {"owner read", kOwnerReadWeight, ActiveRule::None, false},
      {"rig verification", kIdentityReadWeight, ActiveRule::None, false},
      {"another collection", kContextCollectWeight, ActiveRule::None, false},
  };
  for (const auto& c : cases) {
    ::unlink(store_path().c_str());
    NonceStore store = open_key();
    {
      auto collection = reserve_whoami_send(store);
      ASSERT_TRUE(collection.ok());
      ASSERT_TRUE(claim_context_collect(store, std::move(collection).value(), "collect-1", hex_id(7)).ok());
    }
    clock.advance_seconds(1);
    auto next = reserve_keyed_send(store, c.weight, c.rule);
    EXPECT_EQ(next.ok(), c.proceeds) << c.name;
    if (!c.proceeds) {
      EXPECT_EQ(reservation_wait(next), 35u) << c.name;
    }
  }
}

TEST_F(NonceStoreTest, ListingReadbackNeedsItsDispatchBinding) {
  NonceStore store = open_key();
  std::int64_t nonce = 0;
  {
    auto write = reserve_listing_update_send(store, "execution-1", {"claim-1", kJournal}, hex_id(3));
    ASSERT_TRUE(write.ok());
    // Copied out because the write and its guards end with this block, while the read-back must
    // name this exact nonce.
    nonce = write->nonce;
  }
  clock.advance_seconds(1);
  RawDb db(store_path());
  const std::string before = db.dump();
  EXPECT_EQ(reservation_kind(reserve_listing_dispatch(store, "execution-1", nonce + 1, hex_id(3))),
            ProfileErrorKind::Binding);
  EXPECT_EQ(reservation_kind(reserve_listing_dispatch(store, "execution.1", nonce, hex_id(3))),
            ProfileErrorKind::Binding);
  // A wrong nonce or execution id is refused before any row is touched, although the clock has
  // moved since the write.
  EXPECT_EQ(db.dump(), before);
  // The claimed write (weight 1) is still active, and only a collection excuses the read-back.
  EXPECT_EQ(reservation_kind(reserve_listing_dispatch(store, "execution-1", nonce, hex_id(3))),
            ProfileErrorKind::ProviderWait);
  clock.advance_seconds(36);
  EXPECT_TRUE(reserve_listing_dispatch(store, "execution-1", nonce, hex_id(3)).ok());
}

TEST_F(NonceStoreTest, FailedPassRollsEverythingBackAndKeepsTheMemos) {
  NonceStore store = open_key();
  { ASSERT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok()); }
  clock.advance_seconds(100);  // the pass would clear the deadline and delete the attempt
  RawDb db(store_path());
  // A row with weight 0 and time 0 makes the pass fail with Corrupt. The unchanged dump and the
  // attempt still present show that what the pass had already changed was undone.
  db.exec("INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(9)) + ",'',0,0)");
  const std::string before = db.dump();
  EXPECT_EQ(reservation_kind(reserve_keyed_send(store, kOwnerReadWeight)), ProfileErrorKind::Corrupt);
  EXPECT_EQ(db.dump(), before);
  EXPECT_EQ(db.text("SELECT count(*) FROM bw_provider_attempts"), "1");
  db.exec("DELETE FROM bw_provider_egress_attempts WHERE id=" + sql_text(hex_id(9)));
  // The kept memo still knows the deadlines have passed.
  EXPECT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok());
}

TEST_F(NonceStoreTest, MutexHeldElsewhereIsInUseAtOnceAndChangesNothing) {
  NonceStore store = open_key();
  { ASSERT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok()); }
  clock.advance_seconds(40);
  RawDb db(store_path());
  const std::string before = db.dump();
  // held stays in scope to the end of the test, so its guards cover both threads below.
  auto held = reserve_keyed_send(store, kOwnerReadWeight);
  ASSERT_TRUE(held.ok());
  const std::string after_first = db.dump();
  // Missing is also what reservation_kind gives for a success, so neither a thread that stored
  // nothing nor an admitted reservation can pass for InUse.
  ProfileErrorKind other_thread = ProfileErrorKind::Missing;
  std::thread([&] {
    NonceStore second = open_key();
    other_thread = reservation_kind(reserve_keyed_send(second, kOwnerReadWeight));
  }).join();
  EXPECT_EQ(other_thread, ProfileErrorKind::InUse);
  // The anonymous handle of the public feed, on its own thread, is excluded the same way.
  std::thread([&] {
    auto anonymous = open_nonce_store(store_path(), "", false, services());
    ASSERT_TRUE(anonymous.ok());
    other_thread = nonce_test::kind_of(reserve_anonymous_egress(*anonymous));
  }).join();
  EXPECT_EQ(other_thread, ProfileErrorKind::InUse);
  EXPECT_EQ(db.dump(), after_first);
  // Shows that a reservation does change the dump, so the equality above is a real proof that the
  // refused calls wrote nothing.
  EXPECT_NE(before, after_first);
}

}  // namespace
}  // namespace bw::nonce_test
