// The read-only look at a key's send pacing: it answers what the
// reservation would, and leaves every row as it was.

#include <functional>

#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_pacing_read.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"

namespace bw::nonce_test {
namespace {

// Compares the read-only look with the reservation it predicts, on the same store and the same
// handle. expect_agrees dumps the rows, looks, checks that the dump is unchanged and then
// reserves, expecting the same wait from both. claimed_collection prepares the one starting state
// that needs a real send and a claim. States that the look can only flag for a reservation to
// settle are tested apart from the helper, as are refused arguments.
class PacingReadTest : public NonceStoreTest {
 protected:
  // Reads the pacing, proves that no row changed, then lets the reservation
  // answer on the same handle.
  void expect_agrees(NonceStore& store, std::uint32_t weight, ActiveRule rule, std::uint64_t wait,
                     const std::string& name) {
    RawDb db(store_path());
    const std::string before = db.dump();
    auto read = read_keyed_send_pacing(store, weight, rule);
    ASSERT_TRUE(read.ok()) << name << ": " << profile_error_name(read.error().kind);
    EXPECT_EQ(read->wait_seconds, wait) << name;
    EXPECT_FALSE(read->settled_by_reservation) << name;
    EXPECT_EQ(db.dump(), before) << name;
    // The look has to come first: an admitted reservation writes rows and becomes the active send,
    // which would change the answer.
    auto reserved = reserve_keyed_send(store, weight, rule);
    if (wait == 0) {
      EXPECT_TRUE(reserved.ok()) << name;
    } else {
      ASSERT_FALSE(reserved.ok()) << name;
      EXPECT_EQ(reserved.error().kind, ProfileErrorKind::ProviderWait) << name;
      EXPECT_EQ(reserved.error().seconds, wait) << name;
    }
  }

  // A claimed provider-context collection, `after` seconds ago.
  NonceStore claimed_collection(double after) {
    NonceStore store = open_key();
    auto collection = reserve_whoami_send(store);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // must return a store.
    EXPECT_TRUE(collection.ok());
    EXPECT_TRUE(claim_context_collect(store, std::move(collection).value(), "collect-1", hex_id(7)).ok());
    clock.advance_seconds(after);
    return store;
  }
};

TEST_F(PacingReadTest, AnswersWhatTheReservationWouldForEachBudgetState) {
  struct Case {
    const char* name;
    // A function and not a ready handle, so that each state is built after the previous store file
    // is unlinked.
    std::function<NonceStore()> setup;
    std::uint32_t weight;
    ActiveRule rule;
    std::uint64_t wait;
  };
  // With 80 units, 79 + 1 fits and waits 0, but 79 + 2 does not and waits a whole window of 96 s.
  // A collection claimed 6 s ago leaves 36 - 6 = 30 s, unless the rule is ListingWrite; after 36 s
  // it blocks nobody.
  const Case cases[] = {
      {"nothing sent", [&] { return key_with(0, 0); }, kListingWriteWeight, ActiveRule::ListingWrite, 0},
      {"key budget used up", [&] { return key_with(80, 0); }, kListingWriteWeight, ActiveRule::ListingWrite, 96},
      {"room for one write", [&] { return key_with(79, 0); }, kListingWriteWeight, ActiveRule::ListingWrite, 0},
      {"no room for two", [&] { return key_with(79, 0); }, kIdentityReadWeight, ActiveRule::None, 96},
      {"egress budget used up", [&] { return key_with(0, 80); }, kListingWriteWeight, ActiveRule::None, 96},
      {"back-off", [&] { return key_with(0, 0, 100); }, kOwnerReadWeight, ActiveRule::None, 100},
      {"collection active", [&] { return claimed_collection(6); }, kIdentityReadWeight, ActiveRule::None, 30},
      {"claimed collection lets a write by", [&] { return claimed_collection(6); }, kListingWriteWeight,
       ActiveRule::ListingWrite, 0},
      {"active deadline passed", [&] { return claimed_collection(36); }, kIdentityReadWeight, ActiveRule::None, 0},
  };
  for (const auto& c : cases) {
    ::unlink(store_path().c_str());
    NonceStore store = c.setup();
    expect_agrees(store, c.weight, c.rule, c.wait, c.name);
  }
}

TEST_F(PacingReadTest, AskingAgainCountsTheWaitDown) {
  // A fresh handle knows no windows yet: the first look dates them from now,
  // as a reservation would, and later looks count down from there.
  NonceStore store = key_with(80, 0);
  RawDb db(store_path());
  const std::string before = db.dump();
  auto first = read_keyed_send_pacing(store, kListingWriteWeight);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->wait_seconds, 96u);
  clock.advance_seconds(50);
  auto later = read_keyed_send_pacing(store, kListingWriteWeight);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->wait_seconds, 46u);
  // The start of the window is remembered by the handle and not written to the store, so both
  // looks leave the rows alone although the second counts from the first.
  EXPECT_EQ(db.dump(), before);
  clock.advance_seconds(46);
  expect_agrees(store, kListingWriteWeight, ActiveRule::None, 0, "window ended");
}

TEST_F(PacingReadTest, LeavesStatesOnlyAReservationSettlesToIt) {
  {
    // The wall clock went back behind the key's last send.
    NonceStore store = key_with(0, 0);
    ASSERT_TRUE(reserve_keyed_send(store, kListingWriteWeight).ok());
    // 40 s is past the 36 s active deadline, so without the set-back the next write would go at
    // once. With the wall clock an hour behind, the deadline starts again in full, and the look
    // and the reservation both answer 36.
    clock.advance_seconds(40);
    clock.set_wall_nanoseconds(clock.wall_nanoseconds() - 3'600'000'000'000);
    RawDb db(store_path());
    const std::string before = db.dump();
    auto read = read_keyed_send_pacing(store, kListingWriteWeight);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->settled_by_reservation);
    EXPECT_EQ(read->wait_seconds, 36u);
    EXPECT_EQ(db.dump(), before);
    auto reserved = reserve_keyed_send(store, kListingWriteWeight);
    ASSERT_FALSE(reserved.ok());
    EXPECT_EQ(reserved.error().seconds, 36u);
  }
  ::unlink(store_path().c_str());
  {
    // A store its first reservation has not completed yet.
    NonceStore store = open_key();
    auto read = read_keyed_send_pacing(store, kListingWriteWeight);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->settled_by_reservation);
    // There is nothing to wait for, but the flag tells the caller that a reservation still has
    // work to do here. The look does not create the missing table itself.
    EXPECT_EQ(read->wait_seconds, 0u);
    RawDb db(store_path());
    EXPECT_EQ(db.text("SELECT count(*) FROM sqlite_master WHERE name='bw_provider_dispatch'"), "0");
  }
}

TEST_F(PacingReadTest, RefusesTheAnonymousHandleAndWeightsOutsideTheBudget) {
  NonceStore keyed = key_with(0, 0);
  // These weights lie just outside the accepted range of 1 to kSendBudget; the upper bound itself
  // is accepted below.
  for (const std::uint32_t weight : {0u, kSendBudget + 1}) {
    auto read = read_keyed_send_pacing(keyed, weight);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ProfileErrorKind::Binding);
  }
  EXPECT_TRUE(read_keyed_send_pacing(keyed, kSendBudget).ok());
  NonceStore anonymous = open_anonymous();
  auto read = read_keyed_send_pacing(anonymous, kListingWriteWeight);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw::nonce_test
