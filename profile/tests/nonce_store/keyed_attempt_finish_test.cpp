// Finishing the keyed attempt of a provider-context read that is closed
// without a receipt: it waits out the attempt's active deadline, keeps the
// key's sends out while the caller commits, and issues nothing.

#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"

namespace bw::nonce_test {
namespace {

class KeyedAttemptFinish : public NonceStoreTest {
 protected:
  // A claimed collection of the key, as a collect left it: its id.
  std::string claimed_collection(NonceStore& store) {
    auto collection = reserve_whoami_send(store);
    EXPECT_TRUE(collection.ok());
    if (!collection.ok()) return {};
    std::string id = collection->id;
    EXPECT_TRUE(claim_context_collect(store, std::move(collection).value(), "collect-1", hex_id(7)).ok());
    return id;
  }
};

TEST_F(KeyedAttemptFinish, WaitsOutTheActiveAttemptThenHoldsTheKeyUntilDropped) {
  NonceStore store = open_key();
  const std::string id = claimed_collection(store);
  RawDb db(store_path());
  const auto nonce_before = db.integer("SELECT nonce FROM nonces");

  clock.advance_seconds(30);
  auto early = finish_keyed_attempt(store, id);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind, ProfileErrorKind::ProviderWait);
  EXPECT_EQ(early.error().seconds, 6u);

  clock.advance_seconds(6);
  {
    auto finished = finish_keyed_attempt(store, id);
    ASSERT_TRUE(finished.ok()) << profile_error_name(finished.error().kind);
    EXPECT_EQ(finished->k, credential_key_hash(kKeyA));
    EXPECT_EQ(finished->id, id);
  }  // that other processes are held off meanwhile is shown by the multi-process test
  // No nonce was issued and the attempt is no longer active, but its weight
  // still counts until its window ends.
  EXPECT_EQ(db.integer("SELECT nonce FROM nonces"), nonce_before);
  EXPECT_EQ(db.text("SELECT active_id FROM bw_provider_dispatch WHERE k<>''"), "");
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM bw_provider_attempts WHERE id='" + id + "'"), 1);
  EXPECT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok());
}

TEST_F(KeyedAttemptFinish, RefusesAReservationIdThatIsNoDigest) {
  NonceStore store = open_key();
  (void)claimed_collection(store);
  clock.advance_seconds(40);
  for (const std::string& id : {std::string(), std::string(63, 'a'), std::string(64, 'A')}) {
    auto finished = finish_keyed_attempt(store, id);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().kind, ProfileErrorKind::Binding);
  }
}

}  // namespace
}  // namespace bw::nonce_test
