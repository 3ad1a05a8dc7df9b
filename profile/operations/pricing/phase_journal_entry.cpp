/*
 * Creates the price journal's first head and signs the entries that later phases append to it. One
 * signing function reads the profile through the handle, the other works on a snapshot its caller
 * has already loaded; both require the expected generation and an existing head. Neither commits:
 * the signed append goes back to the caller, which must write it at the same generation. Only
 * start_price_journal commits by itself.
 */
#include <limits>
#include <utility>

#include "profile/nonce_store/nonce_store_binding_checks.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/pricing/phase_recorder.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/store/database/profile_generation.h"

// The journal's start and the signed entry each phase appends to it.
namespace bw {

StorageResult<PriceExecutionAppend> prepare_phase_journal_entry(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                PriceExecutionAppend append,
                                                                const PhaseSigner& signer) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  const ProfileSnapshot& snapshot = state.snapshot;
  // The entry is signed for one exact position in the journal, so a caller with an older view gets
  // Conflict before anything is signed.
  if (snapshot.generation != expected_generation) return storage_error(ProfileErrorKind::Conflict);
  const auto& head = snapshot.document.provider_price_journal_head;
  if (!head) return storage_error(ProfileErrorKind::ProviderPriceMigrationRequired);
  // Guards the addition below, which would wrap to generation 0 at the largest 64-bit value.
  if (expected_generation == std::numeric_limits<std::uint64_t>::max()) {
    return storage_error(ProfileErrorKind::Overflow);
  }
  // The entry follows the head just read and names the generation its commit will produce:
  // expected 7 means signed for 8. If another write lands in between, the entry no longer fits, so
  // the commit has to use the same expected generation.
  BW_TRY_AS(storage_error, auto signed_append,
            sign_price_journal_entry(std::move(append), *head, expected_generation + 1, signer.key, signer.verifier));
  return signed_append;
}

// For use inside a write that has already loaded its snapshot: it reads nothing through a handle,
// so head and generation are the ones that write sees. Errors stay ProfileResult errors and are
// not converted to storage errors.
ProfileResult<PriceExecutionAppend> prepare_phase_journal_entry_in_transaction(const ProfileSnapshot& snapshot,
                                                                               std::uint64_t expected_generation,
                                                                               PriceExecutionAppend append,
                                                                               const PhaseSigner& signer) {
  BW_TRY_STATUS(check_expected_generation(snapshot, expected_generation));
  const auto& head = snapshot.document.provider_price_journal_head;
  if (!head) return profile_error(ProfileErrorKind::ProviderPriceMigrationRequired);
  return sign_price_journal_entry(std::move(append), *head, expected_generation + 1, signer.key, signer.verifier);
}

StorageResult<ProfileState> start_price_journal(ProfileHandle& handle, std::uint64_t expected_generation,
                                              const NonceStoreBinding& binding) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  if (state.snapshot.generation != expected_generation) return storage_error(ProfileErrorKind::Conflict);
  if (const auto& head = state.snapshot.document.provider_price_journal_head) {
    // Starting twice with the same nonce store binding returns the current state without a write.
    // A journal registered to another binding is left as it is and reported as Conflict.
    if (same_nonce_store_binding(head->registration, binding)) return state;
    return storage_error(ProfileErrorKind::Conflict);
  }
  BW_TRY(auto key, read_phase_signing_key(handle));
  // The next generation has to stay below kGenerationLimit: an expected generation of
  // kGenerationLimit - 2 passes and kGenerationLimit - 1 is refused.
  if (expected_generation + 1 >= kGenerationLimit) return storage_error(ProfileErrorKind::Overflow);
  // The binding becomes part of the signed head, so it is validated before the head is made.
  BW_TRY_STATUS_AS(storage_error, validate_nonce_store_binding(binding));
  BW_TRY_AS(storage_error, auto head, make_genesis_journal_head(expected_generation, binding, key.identity.signing_key.key_pair(),
                                                                key.verifier));
  return handle.commit_profile_mutation(expected_generation, StartPriceJournal{std::move(head)});
}

}  // namespace bw
