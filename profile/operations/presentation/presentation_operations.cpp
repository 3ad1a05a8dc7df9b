/*
 * Changes the profile through its handle and gives back only the snapshot, dropping the rest of
 * the loaded state. Settings go in as one mutation at the caller's generation. A credential
 * replacement first passes check_nothing_open, then runs the caller's function, and the handle is
 * read again whether that succeeds or fails.
 */
#include "profile/operations/presentation/presentation_operations.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

#include <utility>

namespace bw {
namespace {

StorageResult<ProfileSnapshot> snapshot_of(StorageResult<ProfileState> result) {
  BW_TRY(auto state, std::move(result));
  return std::move(state.snapshot);
}

// Nothing may be open that the old credentials still speak for.
StorageStatus check_nothing_open(ProfileHandle& handle) {
  BW_TRY_STATUS(handle.read_profile_snapshot());
  // Each read's error ends the check, so a profile that cannot be read counts as a refusal and the
  // replacement does not run.
  BW_TRY(auto context, handle.read_profile_state());
  if (context.context_pending) return storage_binding();
  BW_TRY(auto again, handle.read_profile_snapshot());
  // Executions are only looked at once a price journal head exists; without one there is nothing
  // to scan and the check passes.
  if (again.snapshot.document.provider_price_journal_head) {
    BW_TRY(auto state, handle.read_profile_state());
    if (open_listing_execution(state.executions())) return storage_binding();
  }
  return Ok<StorageError>();
}

}  // namespace

bool open_listing_execution(const PriceExecutionList& executions) {
  // An empty list gives false, and so does one whose listing executions are all terminal;
  // executions of other kinds never count.
  for (const OpenPriceExecution& execution : executions) {
    if (execution.is_listing() && !execution.is_terminal()) return true;
  }
  return false;
}

StorageResult<ProfileSnapshot> save_presentation_settings(ProfileHandle& handle, std::uint64_t expected_generation,
                                                        PresentationSettings settings) {
  return snapshot_of(handle.commit_profile_mutation(expected_generation, SetPresentation{std::move(settings)}));
}

StorageResult<ProfileSnapshot> replace_selected_credentials(ProfileHandle& handle,
                                                          const CredentialSelectionReplacement& replace) {
  BW_TRY_STATUS(check_nothing_open(handle));
  // An empty std::function is refused here, because calling it would throw instead of returning a
  // status.
  if (handle.kind() != AdmissionKind::CredentialState || !replace) return storage_binding();
  if (auto replaced = replace(); !replaced) {
    // The re-read decides whether the handle survives; the replacement's
    // error is what the caller is told.
    (void)handle.read_profile_snapshot();
    return Err{replaced.error()};
  }
  return snapshot_of(handle.read_profile_snapshot());
}

}  // namespace bw
