/*
 * Takes a provider context read through its stages on a profile handle: a signed collect is
 * recorded as pending, its dispatch is claimed, and the record is closed by a receipt or by a
 * retirement. The stored pending record links the stages; while it stands no second collect can be
 * recorded, and closing it raises the generation. The nonce store sits in one of two slots on the
 * handle, the first for the selected key and the second for a store that retirement opens itself.
 * Refused steps leave the handle usable, but a corrupt stored record revokes it.
 */
#include "profile/operations/context/context_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "core/context/saved_collect.h"
#include "core/tests/context/context_fixture.h"
#include "core/util/sha.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/tests/operations/side/side_nonce_store.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"

namespace bw {
namespace {

using context_test::kIssuer;
using side_ops_test::profile_kind;

const std::string kApiKey = "api-key-a";
// The tests pass this time in themselves, so limits such as five seconds ahead are exact whatever
// the machine's clock says.
constexpr std::uint64_t kNow = 1'700'000'050;

// Collects made with different request ids share everything else that is set here. Signing comes
// last, once the fields are filled in. The check is an EXPECT because an ASSERT cannot be used in
// a function that returns a value.
Saved saved_collect(const std::string& request_id) {
  Saved s;
  s.installation_id = installation_hash_of(testing::installation_key().public_key());
  s.challenge = context_test::valid_challenge();
  s.collect_request_id = request_id;
  s.collect_issued_at = context_test::kChallengeIssuedAt;
  s.collect_intent = std::string(64, 'f');
  EXPECT_TRUE(sign_saved_context_collect(s, context_test::signer()).ok());
  return s;
}

// A reservation as the nonce store hands it out, without its locks.
SendReservation attempt(std::string key_hash, std::string id) {
  SendReservation r;
  r.k = std::move(key_hash);
  r.id = std::move(id);
  return r;
}

// Builds a reply that is acceptable apart from its times: a final outcome, and the digest that
// ties it to this collect. Tests spoil one field of it to get a refusal.
VerifiedContextStatus status_for(const Saved& saved, std::uint64_t issued_at, std::uint64_t expires_at) {
  VerifiedContextStatus s;
  s.reply = "{\"receipt\":1}";
  s.saved_digest = saved_collect_digest(saved).value();
  s.outcome.kind = ContextStatusKind::Observed;
  s.issued_at = issued_at;
  s.expires_at = expires_at;
  return s;
}

class ContextOps : public side_ops_test::SideOperations {
 protected:
  // Records at the handle's current generation. On failure the test is already marked failed, and
  // the empty record returned only lets it run on to its end.
  ContextPending record(ProfileHandle& handle, const SendReservation& reserved, const Saved& saved) {
    auto recorded = record_context_pending(handle, generation(handle), saved, reserved, key());
    EXPECT_TRUE(recorded.ok()) << (recorded.ok() ? "" : profile_error_name(recorded.error().profile.kind));
    return recorded.ok() ? *recorded : ContextPending{};
  }
  const std::string key_hash_ = sha256_hex(kApiKey);
};

TEST_F(ContextOps, PendingRecordIsStoredOnceAndMatchedByItsExactText) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  auto none = load_context_pending(handle);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // Recording does not raise the generation, which is why the later calls can go on passing 1.
  const ContextPending pending = record(handle, attempt(key_hash_, std::string(64, 'b')), saved_collect("collect-request-0001"));
  EXPECT_TRUE(matches_stored_context_pending(handle, pending).ok());

  // A second collection while one is pending; the stored record stays.
  auto second = record_context_pending(handle, 1, saved_collect("collect-request-0002"),
                                       attempt(key_hash_, std::string(64, 'c')), key());
  // The generation passed was current, so the refusal is about the record already pending and not
  // about a stale caller.
  EXPECT_EQ(profile_kind(second), ProfileErrorKind::Pending);
  EXPECT_TRUE(handle.usable());
  auto stored = load_context_pending(handle);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ(**stored, pending);

  struct Case {
    const char* what;
    void (*edit)(ContextPending&);
  };
  // The lambdas capture nothing and so convert to plain function pointers. The signature edit
  // picks whichever of A and B is not there already, so the text is sure to change.
  const Case cases[] = {
      {"reservation", [](ContextPending& p) { p.reservation = std::string(64, 'd'); }},
      {"key hash", [](ContextPending& p) { p.key_hash = std::string(64, 'e'); }},
      {"signature", [](ContextPending& p) { p.signature[3] = p.signature[3] == 'A' ? 'B' : 'A'; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so exactly one field differs from the stored record.
    ContextPending other = pending;
    c.edit(other);
    EXPECT_EQ(profile_kind(matches_stored_context_pending(handle, other)), ProfileErrorKind::Pending) << c.what;
  }
  EXPECT_TRUE(handle.usable());
}

TEST_F(ContextOps, NoStoredRecordDoesNotMatch) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  // The record is built and signed in full but never stored. An empty store answers Pending, just
  // as a differing record does.
  const ContextPending unstored = make_context_pending(key_hash_, std::string(64, 'b'), saved_collect("collect-request-0001"),
                                                       key(), testing::installation_verifier(), kIssuer)
                                      .value();
  EXPECT_EQ(profile_kind(matches_stored_context_pending(handle, unstored)), ProfileErrorKind::Pending);
}

// The reply's issue time may lead the clock by 5 s and must not have
// expired; a reply that names another collection is refused.
TEST_F(ContextOps, ReceiptNeedsATimelyReplyForThisCollection) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  const Saved saved = saved_collect("collect-request-0001");
  const ContextPending pending = record(handle, attempt(key_hash_, std::string(64, 'b')), saved);
  struct Case {
    const char* what;
    VerifiedContextStatus status;
  };
  // Both replies have good times, so they can be refused only for the digest or for the outcome
  // that is still running.
  VerifiedContextStatus other = status_for(saved, kNow, kNow + 30);
  other.saved_digest = std::string(64, '0');
  VerifiedContextStatus running = status_for(saved, kNow, kNow + 30);
  running.outcome.kind = ContextStatusKind::Running;
  // The first two rows sit just past the limits: 6 seconds ahead where 5 are allowed, and an
  // expiry equal to the current time, which already counts as expired.
  const Case refused[] = {
      {"issued 6 s ahead", status_for(saved, kNow + 6, kNow + 30)},
      {"expires now", status_for(saved, kNow - 10, kNow)},
      {"another collection", other},
      {"no final result", running},
  };
  for (const Case& c : refused) {
    // Each refusal must leave the pending record and the generation alone, since the accepted call
    // below uses the same record at generation 1.
    EXPECT_EQ(profile_kind(record_context_receipt(handle, 1, pending, c.status, kNow, key())),
              ProfileErrorKind::Binding)
        << c.what;
  }
  EXPECT_TRUE(handle.usable());
  // Issued exactly 5 seconds ahead, the furthest the rule allows. Success clears the pending
  // record and moves the generation from 1 to 2.
  auto done = record_context_receipt(handle, 1, pending, status_for(saved, kNow + 5, kNow + 30), kNow, key());
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(done->context_pending.has_value());
  EXPECT_EQ(done->snapshot.generation, 2U);
}

TEST_F(ContextOps, DispatchIsClaimedOnlyForTheSelectedKeyAndTheHeldStore) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  NonceStore store = open_nonce(kApiKey);
  auto reserved = reserve_whoami_send(store);
  ASSERT_TRUE(reserved.ok());
  // Copied now because the reservation is moved into the last claim, while the earlier claims need
  // its id for their own attempts.
  const std::string id = reserved->id;
  const ContextPending pending = record(handle, *reserved, saved_collect("collect-request-0001"));

  const MrrCredentials other_key{SecretText("api-key-b"), SecretText("secret")};
  const MrrCredentials selected{SecretText(kApiKey), SecretText("secret")};
  // The attempt names the right reservation, but the credentials belong to another key.
  EXPECT_EQ(profile_kind(claim_context_dispatch(handle, pending, attempt(store.k, id), other_key)),
            ProfileErrorKind::Binding);
  EXPECT_EQ(profile_kind(claim_context_dispatch(handle, pending, attempt(store.k, id), selected)),
            ProfileErrorKind::Binding);  // no store in the first slot
  // The store is moved into the handle here, so the next attempt takes its hash from key_hash_ and
  // no longer from `store`.
  handle.nonce_stores().selected_key.emplace(std::move(store));
  // Key and store are now right, but the reservation is not the one the pending record names.
  EXPECT_EQ(profile_kind(claim_context_dispatch(handle, pending, attempt(key_hash_, std::string(64, '9')), selected)),
            ProfileErrorKind::Binding);
  EXPECT_TRUE(handle.usable());
  // Only this call gives away the reservation made by the store; the refused claims used separate
  // attempts and could not spend it.
  auto claimed = claim_context_dispatch(handle, pending, std::move(*reserved), selected);
  EXPECT_TRUE(claimed.ok()) << (claimed.ok() ? "" : profile_error_name(claimed.error().profile.kind));
}

TEST_F(ContextOps, RetirementFinishesTheAttemptInTheStoreThatServesIt) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  NonceStore store = open_nonce(kApiKey);
  const std::string reservation(64, 'b');
  // Reads the key hash from the store while the test still owns it; the next line moves it into
  // the first slot.
  const ContextPending pending = record(handle, attempt(store.k, reservation), saved_collect("collect-request-0001"));
  handle.nonce_stores().selected_key.emplace(std::move(store));

  int finished = 0;
  // Makes a finisher that reports the given key hash and id whatever store it is handed, and
  // counts its calls. That lets the test choose which attempt seems to have finished.
  auto finish_as = [&finished](std::string key_hash, std::string id) -> KeyedAttemptFinish {
    return [&finished, key_hash, id](NonceStore&, std::string_view) -> ProfileResult<FinishedKeyedAttempt> {
      ++finished;
      return FinishedKeyedAttempt{key_hash, id, {}, {}};
    };
  };
  // An attempt that finishes as another reservation is refused.
  EXPECT_EQ(profile_kind(complete_provider_context(handle, 1, pending, nonce_store_path(),
                                                   ContextRetirement::StatusUnavailable, kNow, key(),
                                                   finish_as(key_hash_, std::string(64, 'c')))),
            ProfileErrorKind::Binding);
  auto done = complete_provider_context(handle, 1, pending, nonce_store_path(), ContextRetirement::StatusUnavailable,
                                        kNow, key(), finish_as(key_hash_, reservation));
  ASSERT_TRUE(done.ok());
  // The refused call ran its finisher too, so two calls are counted. The refusal came from
  // comparing the finished id with the pending one, and it left the record in place for the second
  // call.
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(done->context_pending.has_value());
  EXPECT_FALSE(handle.nonce_stores().other_key.has_value());  // the first slot served
}

TEST_F(ContextOps, RetirementWithoutAStoreForTheKeyFailsWithoutOpeningOne) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  // No store is put into the first slot, so nothing on the handle serves this key.
  const ContextPending pending =
      record(handle, attempt(key_hash_, std::string(64, 'b')), saved_collect("collect-request-0001"));
  // Passes an empty finisher and leaves out nonce_services(), which the next test supplies for a
  // store that has to be opened.
  auto done = complete_provider_context(handle, 1, pending, nonce_store_path(), ContextRetirement::StatusUnavailable,
                                        kNow, key(), {});
  EXPECT_FALSE(done.ok());
  EXPECT_FALSE(handle.nonce_stores().other_key.has_value());
  // The failed retirement must not lose the record: it can still be loaded and is still pending.
  auto still = load_context_pending(handle);
  ASSERT_TRUE(still.ok());
  EXPECT_TRUE(still->has_value());
}

// The closing of a read whose collect went out: the key's store is opened
// into the second slot when the first does not serve it, the claimed send
// is waited out, and the read then goes to history; a wait writes nothing.
TEST_F(ContextOps, RetirementWaitsOutTheClaimedSendThenClosesTheRead) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  // This store stays outside the handle, so both slots are empty and the retirement has to open
  // its own.
  NonceStore store = open_nonce(kApiKey);
  auto reserved = reserve_whoami_send(store);
  ASSERT_TRUE(reserved.ok());
  const Saved saved = saved_collect("collect-request-0001");
  const ContextPending pending = record(handle, *reserved, saved);
  // Claiming uses up the reservation and marks the collect as sent, which is what the retirement
  // then has to wait for.
  ASSERT_TRUE(claim_context_collect(store, std::move(*reserved), saved.collect_request_id, saved.collect_intent).ok());

  auto early = complete_provider_context(handle, 1, pending, nonce_store_path(), ContextRetirement::StatusUnavailable,
                                         kNow, key(), finish_keyed_attempt, nonce_services());
  EXPECT_EQ(profile_kind(early), ProfileErrorKind::ProviderWait);
  // The store opened during the refused call stays in the second slot. The handle is still usable
  // and the generation still 1, so the caller can simply try again.
  ASSERT_TRUE(handle.nonce_stores().other_key.has_value());
  EXPECT_TRUE(handle.usable());
  EXPECT_EQ(generation(handle), 1u);

  // Only the fixture's clock moves; the same kNow is passed again. The wait is therefore measured
  // by that clock and not by the time given to the call.
  clock_.advance_seconds(36);
  auto done = complete_provider_context(handle, 1, pending, nonce_store_path(), ContextRetirement::StatusUnavailable,
                                        kNow, key(), finish_keyed_attempt, nonce_services());
  ASSERT_TRUE(done.ok()) << profile_error_name(done.error().profile.kind);
  EXPECT_FALSE(done->context_pending.has_value());
  EXPECT_EQ(done->snapshot.generation, 2u);
  // Closed once: the same record is no longer the stored one.
  EXPECT_EQ(profile_kind(complete_provider_context(handle, 2, pending, nonce_store_path(),
                                                   ContextRetirement::StatusUnavailable, kNow, key(),
                                                   finish_keyed_attempt, nonce_services())),
            ProfileErrorKind::Pending);
}

TEST_F(ContextOps, ACorruptPendingRecordFailsTheLoadAndRevokesTheHandle) {
  ProfileHandle handle = make_handle(kIssuer, "acct-1");
  // Makes the fixture's context read report corruption, with no need to damage a stored record.
  fail_context_read_ = ProfileErrorKind::Corrupt;
  EXPECT_EQ(profile_kind(load_context_pending(handle)), ProfileErrorKind::Corrupt);
  EXPECT_FALSE(handle.usable());
  fail_context_read_.reset();
  // The cause is gone, yet the load now fails as Revoked: a handle that met a corrupt record does
  // not recover.
  EXPECT_EQ(profile_kind(load_context_pending(handle)), ProfileErrorKind::Revoked);
}

}  // namespace
}  // namespace bw
