#pragma once
// Before the owner's MRR credentials change, every signed Prepared
// rental-extension review that was not sent is closed durably as not sent:
// none may be sent under a binding that no longer holds.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/account/session/account_session.h"
#include "app/worker_state/account_state.h"
#include "profile/side_records/rental_extension_pending.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

inline constexpr std::string_view kBindingChangedReviewText =
    "The exact rental binding changed. The signed Prepared review was durably recorded as definitely not sent; "
    "refresh before reviewing again.";

// The profile operations the closing uses.
struct ExtensionStore {
  std::function<StorageResult<std::vector<PendingExtension>>()> load_pending;
  // Records the not-sent completion; gives the new generation.
  std::function<StorageResult<std::uint64_t>(std::uint64_t generation, const PendingExtension&, std::uint64_t now)>
      complete_not_sent;
};

// Rows already on their way (armed or claimed) are left alone. Returns the
// generation after the last completion; the first failure ends the run and
// the rows before it stay completed. An unreadable clock is Binding and
// nothing is written. `shared` (none: no status cell is attached) is told
// when the review it shows was closed.
StorageResult<std::uint64_t> close_pending_rental_extensions(AccountSession& session, SharedStatusCell* shared,
                                                             const Clock& clock, ExtensionStore& store,
                                                             std::uint64_t generation);

// The closing on the open profile's own records, each completion signed
// with its installation key.
ExtensionStore profile_binding_change_store(ProfileHandle& handle);

// Once new credentials were validated and before they are selected: the
// unsent reviews are closed as above, then the rig verification is reset
// (`reset_rig_verification`). Gives the generation to select against.
// It runs whether or not a status cell is attached; InvalidRequest without
// the account state's clock.
StorageResult<std::uint64_t> prepare_for_binding_change(AccountSession& session, AccountState& account,
                                                        ProfileHandle& handle, std::uint64_t generation);

}  // namespace bw
