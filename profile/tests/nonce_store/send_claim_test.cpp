// Claims and listing-dispatch bindings.

#include "core/util/sha.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"

namespace bw::nonce_test {
namespace {

// Turns success into Missing, so a table can state its expected result as one kind. An entry of
// Missing in the cases below means that the claim was accepted.
ProfileErrorKind claim_kind(const ProfileResult<StoreLocks>& r) {
  return r.ok() ? ProfileErrorKind::Missing : r.error().kind;
}

class ClaimTest : public NonceStoreTest {
 protected:
  // The reservation is moved out together with its two lock guards, which stay held until it is
  // claimed or the test releases them.
  SendReservation reserve(NonceStore& store, std::uint32_t weight) {
    auto reservation = reserve_keyed_send(store, weight);
    EXPECT_TRUE(reservation.ok());
    return std::move(reservation).value();
  }
};

TEST_F(ClaimTest, RequestIdsAndIntentsAreChecked) {
  struct Case {
    std::string request_id;
    std::string intent;
    ProfileErrorKind kind;
  };
  // One field is wrong at a time. The request id may have 1 to 128 characters and no dot; an
  // intent of 64 upper-case digits has the right length but the wrong case.
  const Case cases[] = {
      {std::string(129, 'r'), hex_id(1), ProfileErrorKind::Binding},
      {"", hex_id(1), ProfileErrorKind::Binding},
      {"request.1", hex_id(1), ProfileErrorKind::Binding},
      {"request-1", std::string(64, 'A'), ProfileErrorKind::Binding},
      {std::string(128, 'r'), hex_id(1), ProfileErrorKind::Missing},  // accepted
  };
  for (const auto& c : cases) {
    ::unlink(store_path().c_str());
    NonceStore store = open_key();
    auto claimed = claim_context_collect(store, reserve(store, kContextCollectWeight), c.request_id, c.intent);
    EXPECT_EQ(claim_kind(claimed), c.kind) << c.request_id.size();
  }
}

TEST_F(ClaimTest, ClaimsComeWithinThirtySeconds) {
  struct Case {
    double after;
    ProfileErrorKind kind;
    std::uint64_t seconds;
  };
  // The limit itself is already too late: 29.9 passes and 30.0 does not. The seconds in the error
  // agree with a wait that ends 96 seconds after the reservation, rounded up: 96 - 30 is 66, 96 -
  // 95.5 is 0.5 and gives 1, and at 100 nothing is left.
  const Case cases[] = {{29.9, ProfileErrorKind::Missing, 0},
                        {30.0, ProfileErrorKind::ProviderReservationExpired, 66},
                        {95.5, ProfileErrorKind::ProviderReservationExpired, 1},
                        {100.0, ProfileErrorKind::ProviderReservationExpired, 0}};
  for (const auto& c : cases) {
    ::unlink(store_path().c_str());
    NonceStore store = open_key();
    SendReservation reservation = reserve(store, kOwnerReadWeight);
    clock.advance_seconds(c.after);
    auto claimed = claim_owner_read(store, std::move(reservation));
    EXPECT_EQ(claim_kind(claimed), c.kind) << c.after;
    if (!claimed.ok()) {
      EXPECT_EQ(claimed.error().seconds, c.seconds) << c.after;
    }
  }
}

TEST_F(ClaimTest, OwnerReadClaimWritesItsOwnIdAndIntent) {
  NonceStore store = open_key();
  SendReservation reservation = reserve(store, kOwnerReadWeight);
  // Copied before the reservation is moved into the claim, since the id is needed for the checks
  // afterwards.
  const std::string id = reservation.id;
  auto locks = claim_owner_read(store, std::move(reservation));
  ASSERT_TRUE(locks.ok());
  EXPECT_TRUE(locks->store_guard.held() && locks->key_guard.held());
  // The intent follows from the id alone, so anyone holding the id can work it out again. The row
  // uses the reservation's id as its request id too.
  EXPECT_EQ(owner_read_intent(id), sha256_hex("brackenway.owner-read.v1:" + id));
  RawDb db(store_path());
  EXPECT_EQ(db.text("SELECT claimed||','||request_id||','||intent FROM bw_provider_attempts"),
            "1," + id + "," + owner_read_intent(id));
}

TEST_F(ClaimTest, ClaimRefusesWhatChangedSinceTheReservation) {
  {
    // The dispatch row was rewritten by someone else: its revision moved.
    NonceStore store = open_key();
    SendReservation reservation = reserve(store, kOwnerReadWeight);
    // The reservation and its locks are untouched; only the revision differs from the one the
    // handle remembers, and that is enough to refuse the claim and leave the attempt unclaimed.
    RawDb(store_path()).exec("UPDATE bw_provider_dispatch SET revision=revision+1");
    EXPECT_EQ(claim_kind(claim_owner_read(store, std::move(reservation))), ProfileErrorKind::Binding);
    EXPECT_EQ(RawDb(store_path()).text("SELECT claimed FROM bw_provider_attempts"), "0");
  }
  ::unlink(store_path().c_str());
  {
    // A handle that did not reserve holds no memo.
    NonceStore store = open_key();
    SendReservation reservation = reserve(store, kOwnerReadWeight);
    NonceStore other = open_key();
    reservation.store_guard.release();
    reservation.key_guard.release();
    // Both handles are for the same key, so this refusal is about the handle, unlike the last
    // block, where the key differs and the kind is Binding.
    EXPECT_EQ(claim_kind(claim_owner_read(other, std::move(reservation))), ProfileErrorKind::RecoveryRequired);
  }
  ::unlink(store_path().c_str());
  {
    // An owner read presented as an identity read.
    NonceStore store = open_key();
    // The helper passes nothing but a weight, so the weight is what tells the two kinds of read
    // apart.
    EXPECT_EQ(claim_kind(claim_identity_read(store, reserve(store, kOwnerReadWeight))), ProfileErrorKind::Binding);
  }
  ::unlink(store_path().c_str());
  {
    // The reservation of another key.
    NonceStore store = open_key();
    NonceStore other = open_key(kKeyB);
    SendReservation reservation = reserve(store, kIdentityReadWeight);
    reservation.store_guard.release();
    reservation.key_guard.release();
    EXPECT_EQ(claim_kind(claim_identity_read(other, std::move(reservation))), ProfileErrorKind::Binding);
  }
}

TEST_F(ClaimTest, ListingBindingsAreUniquePerKey) {
  NonceStore store = open_key();
  NonceStore other = open_key(kKeyB);
  auto first = reserve_listing_update_send(store, "execution-1", {"claim-1", kJournal}, hex_id(3));
  ASSERT_TRUE(first.ok());
  // Reserving and claiming were one call, which returns with the locks held. They are released
  // before the other key sends; the nonce can still be read from the result.
  first->release();
  RawDb db(store_path());
  EXPECT_EQ(db.text("SELECT execution_id||','||claim_id||','||nonce||','||body_digest FROM "
                    "bw_provider_listing_dispatches"),
            "execution-1,claim-1," + std::to_string(first->nonce) + "," + hex_id(3));
  // The same values under another key are accepted.
  auto elsewhere = reserve_listing_update_send(other, "execution-1", {"claim-1", kJournal}, hex_id(3));
  ASSERT_TRUE(elsewhere.ok());
  elsewhere->release();
  struct Case {
    const char* execution;
    const char* claim;
  };
  // Each case repeats one value and changes the other, so the two uniqueness rules, on execution
  // and on claim, are tested separately.
  for (const Case c : {Case{"execution-1", "claim-2"}, Case{"execution-2", "claim-1"}}) {
    // Forty seconds is past the thirty allowed for a claim, so the unclaimed reservation of the
    // round before has expired.
    clock.advance_seconds(40);
    auto again = reserve_keyed_send(store, kListingWriteWeight, ActiveRule::ListingWrite);
    ASSERT_TRUE(again.ok());
    const std::string id = again->id;
    auto claimed = claim_listing_update_send(store, std::move(again).value(), c.execution, {c.claim, kJournal}, hex_id(4));
    EXPECT_EQ(claim_kind(claimed), ProfileErrorKind::Conflict) << c.execution << c.claim;
    // A conflict on the binding must undo the claim as a whole: the attempt stays unclaimed and no
    // listing row is added.
    EXPECT_EQ(db.text("SELECT claimed FROM bw_provider_attempts WHERE id=" + sql_text(id)), "0");
  }
  EXPECT_EQ(db.integer("SELECT count(*) FROM bw_provider_listing_dispatches"), 2);
  // Malformed values are refused before anything is reserved.
  // Each binding names the journal that sent it, beside its row.
  EXPECT_EQ(db.text("SELECT group_concat(execution_id||','||journal) FROM bw_provider_listing_journals"),
            "execution-1," + kJournal + ",execution-1," + kJournal);
  // Malformed values are refused before anything is reserved.
  for (const ListingWriteClaim claim : {ListingWriteClaim{"claim.3", kJournal}, ListingWriteClaim{"claim-3", "e"}}) {
    auto malformed = reserve_listing_update_send(store, "execution-3", claim, hex_id(4));
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().kind, ProfileErrorKind::Binding);
  }
}

TEST_F(ClaimTest, OwnerReadsReserveAndClaimInOneCallAndReuseTheHandle) {
  std::optional<NonceStore> slot;
  MrrCredentials credentials{SecretText(kKeyA), SecretText("secret")};
  auto reads = reserve_provider_nonce(slot, store_path(), credentials, false, services());
  ASSERT_TRUE(reads.ok());
  // One call hands out a run of consecutive nonces, here checked from index 0 to 5.
  EXPECT_EQ(reads->nonces[5], reads->nonces[0] + 5);
  EXPECT_EQ(reads->credentials.api_key.view(), kKeyA);
  ASSERT_TRUE(slot.has_value());
  const NonceStore* first = &*slot;
  reads->key_guard.release();
  reads->store_guard.release();
  clock.advance_seconds(40);
  auto again = reserve_provider_nonce(slot, store_path(), credentials, false, services());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(&*slot, first);
  // The second run must start above the last nonce of the first, not just above its first one, or
  // the two would overlap.
  EXPECT_GT(again->nonces[0], reads->nonces[5]);
}

}  // namespace
}  // namespace bw::nonce_test
