/*
 * Moves one collection from a signed pending record to a signed completed one, with each profile
 * change committed against the generation the caller expects. The pending record comes first, the
 * claim then ties the stored record, the credentials and the reserved attempt together, and either
 * a receipt or a retirement closes it. Both endings share one commit step. The nonce stores sit in
 * two slots on the handle, which the claim and the retirement use directly.
 */
#include "profile/operations/context/context_operations.h"

#include <utility>

#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// The verifier and issuer of the profile as loaded, for checking a record
// the caller hands in.
struct LoadedVerifier {
  InstallationVerifier verifier;
  std::string issuer;
};

// Verifier and issuer come out of one snapshot, so a record is never checked against the key of
// one load and the issuer of another.
StorageResult<LoadedVerifier> loaded_verifier(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  BW_TRY_AS(storage_error, auto verifier, load_installation_verifier(state.snapshot.document.identity));
  return LoadedVerifier{verifier, state.snapshot.context_issuer};
}

// Any other kind leaves the collection pending, so a later status reply can still complete it.
bool final_result(const ContextStatusOutcome& outcome) {
  return outcome.kind == ContextStatusKind::Observed || outcome.kind == ContextStatusKind::Failed;
}

// Callers pass either a receipt or a retirement and leave the other empty. The completed record is
// signed before the commit starts, so a signing failure leaves the profile as it was.
StorageResult<ProfileState> commit_completed(ProfileHandle& handle, std::uint64_t expected_generation,
                                             const ContextPending& record, std::optional<std::string> receipt,
                                             std::optional<ContextRetirement> retirement, std::uint64_t now,
                                             const Ed25519KeyPair& signing_key, const LoadedVerifier& loaded) {
  BW_TRY_AS(storage_error, auto completed, make_context_completed(record, std::move(receipt), retirement, now, signing_key,
                                                                  loaded.verifier, loaded.issuer));
  return handle.commit_profile_mutation(expected_generation, ProfileMutation{CommitContext{std::move(completed)}});
}

}  // namespace

StorageResult<std::optional<ContextPending>> load_context_pending(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  return std::move(state.context_pending);
}

StorageStatus matches_stored_context_pending(ProfileHandle& handle, const ContextPending& record) {
  BW_TRY(auto stored, load_context_pending(handle));
  if (!stored) return storage_error(ProfileErrorKind::Pending);
  auto stored_text = encode_context_pending_text(*stored);
  auto given_text = encode_context_pending_text(record);
  // A record that can't be encoded counts as a mismatch, so two failed encodings are never taken
  // for equal.
  if (!stored_text || !given_text || *stored_text != *given_text) return storage_error(ProfileErrorKind::Pending);
  return Ok<StorageError>();
}

StorageResult<ContextPending> record_context_pending(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     const Saved& saved, const SendReservation& attempt,
                                                     const Ed25519KeyPair& signing_key) {
  BW_TRY(auto loaded, loaded_verifier(handle));
  BW_TRY_AS(storage_error, auto pending, make_context_pending(attempt.k, attempt.id, saved, signing_key, loaded.verifier, loaded.issuer));
  // The mutation gets its own copy, which leaves the original to hand back once the commit has
  // succeeded.
  BW_TRY_STATUS(handle.commit_profile_mutation(expected_generation, ProfileMutation{RecordContextPending{pending}}));
  return pending;
}

StorageResult<StoreLocks> claim_context_dispatch(ProfileHandle& handle, const ContextPending& record,
                                                 SendReservation attempt, const MrrCredentials& selected) {
  // The stored record is matched before anything is claimed, so a stale or altered copy of the
  // record can't use up the attempt.
  BW_TRY_STATUS(matches_stored_context_pending(handle, record));
  if (sha256_hex(selected.api_key.view()) != record.key_hash) return storage_error(ProfileErrorKind::Binding);
  BW_TRY(auto loaded, loaded_verifier(handle));
  BW_TRY_AS(storage_error, auto saved, verify_context_pending_record(record, loaded.verifier, loaded.issuer));
  // With the hash test above this closes a chain: the hash of the selected API key, the record's
  // key hash and the attempt's key hash are all the same. The slot is tested here because the
  // claim below dereferences it, and the attempt is compared before it is moved away.
  if (record.key_hash != attempt.k || record.reservation != attempt.id || !handle.nonce_stores().selected_key) {
    return storage_error(ProfileErrorKind::Binding);
  }
  // The request id and intent come from the record's verified content, not from separate
  // arguments, so the claim covers just what was signed.
  BW_TRY_AS(storage_error, auto claimed, claim_context_collect(*handle.nonce_stores().selected_key, std::move(attempt), saved.collect_request_id,
                                                               saved.collect_intent));
  return claimed;
}

StorageResult<ProfileState> record_context_receipt(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const ContextPending& record,
                                                   const VerifiedContextStatus& status, std::uint64_t now,
                                                   const Ed25519KeyPair& signing_key) {
  BW_TRY(auto loaded, loaded_verifier(handle));
  BW_TRY_AS(storage_error, auto saved, verify_context_pending_record(record, loaded.verifier, loaded.issuer));
  const bool names_collection = saved_collect_digest_matches(status.saved_digest, saved);
  // The first half also guards the unsigned subtraction, which would wrap for a reply issued
  // before `now`. With `now` at 1000, issue times up to 1005 pass and 1006 is refused; an expiry
  // of 1000 is already too late, while 1001 passes.
  const bool in_time = status.issued_at <= now || status.issued_at - now <= kContextReplyIssueTolerance;
  if (!names_collection || !final_result(status.outcome) || !in_time || status.expires_at <= now) {
    return storage_error(ProfileErrorKind::Binding);
  }
  return commit_completed(handle, expected_generation, record, status.reply, std::nullopt, now, signing_key,
                          loaded);
}

StorageResult<ProfileState> complete_provider_context(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      const ContextPending& record,
                                                      std::string_view nonce_store_path,
                                                      ContextRetirement retirement, std::uint64_t now,
                                                      const Ed25519KeyPair& signing_key,
                                                      const KeyedAttemptFinish& finish,
                                                      const NonceStoreServices& services) {
  BW_TRY_STATUS(matches_stored_context_pending(handle, record));
  // An empty slot never serves; a filled one must match both the path and the record's key hash,
  // since either slot may hold another key's store.
  auto serves = [&](const std::optional<NonceStore>& slot) {
    return slot && matches_nonce_store_key_hash(*slot, nonce_store_path, record.key_hash);
  };
  NonceStore* store = nullptr;
  if (serves(handle.nonce_stores().selected_key)) {
    store = &*handle.nonce_stores().selected_key;
  } else if (serves(handle.nonce_stores().other_key)) {
    store = &*handle.nonce_stores().other_key;
  } else {
    // Opening is the last resort, and the hash has to be 64 lower-case hex digits before it is
    // used to open a store.
    if (!is_lower_hex(record.key_hash, 64)) return storage_error(ProfileErrorKind::Binding);
    BW_TRY_AS(storage_error, auto opened, open_nonce_store(nonce_store_path, record.key_hash, false, services));
    // The new store is already open in a local, so a failed open leaves the second slot untouched.
    // The pointer is taken only after the emplace, because it points into the slot.
    handle.nonce_stores().other_key.reset();
    handle.nonce_stores().other_key.emplace(std::move(opened));
    store = &*handle.nonce_stores().other_key;
  }
  // Calling an empty std::function would throw, so it is turned into an error result first.
  if (!finish) return storage_error(ProfileErrorKind::Binding);
  // `finished` has to stay a named local up to the return: dropping it earlier would let the key
  // send again before the completed record is committed.
  BW_TRY_AS(storage_error, auto finished, finish(*store, record.reservation));
  if (finished.k != record.key_hash || finished.id != record.reservation) {
    return storage_error(ProfileErrorKind::Binding);
  }
  BW_TRY(auto loaded, loaded_verifier(handle));
  // The attempt is over in the nonce store; until the commit below the
  // profile still holds the read as pending, and closing it again finds
  // the same attempt.
  fault_point("context completion: attempt finished");
  return commit_completed(handle, expected_generation, record, std::nullopt, retirement, now, signing_key, loaded);
}

}  // namespace bw
