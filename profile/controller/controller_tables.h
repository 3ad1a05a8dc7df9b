#pragma once
// The controller intent, result and pending tables of customer.sqlite3. A
// controller-lease request is saved as an immutable intent, and its rig
// marked as having an open operation, before it is sent; the checked
// reconciliation receipt is saved as an immutable result, which closes the
// operation. After a crash the open operations are read back from here.
// Every routine runs inside the caller's mutation transaction, so a failure
// rolls back everything it did, table creation included.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/controller/reconciliation_reply.h"
#include "core/controller/saved_mutation.h"
#include "profile/controller/pending_controller_operation.h"
#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// Reading refuses more pending rows than this; a new intent is refused once
// this many operations are pending.
inline constexpr std::size_t kMaxPendingControllerOperations = 1000;
// How far in the future a receipt's issue time may lie.
inline constexpr std::uint64_t kReceiptIssueToleranceSeconds = 5;

// What these routines need of the verified profile.
struct ControllerProfileView {
  std::uint64_t generation = 0;         // already advanced by the mutation
  IdentityBinding identity;             // of the verified profile document
  std::optional<std::string> account_id;  // the account the profile has recorded
};

// Whether the tables exist (they are created by the first intent).
ProfileResult<bool> controller_tables_exist(SqliteConnection& connection);

// Saves `mutation` as an intent and marks its rig pending. Corrupt when it
// cannot be written or its rig or request id cannot be read; the loaded
// verifier's error; Binding when it does not decode under that verifier or
// names another account than the profile's (or the profile has none);
// Pending with 1,000 operations open or one open for the same rig; Conflict
// for a request id already saved.
ProfileStatus write_controller_intent(SqliteConnection& connection,
                                      const ControllerProfileView& profile,
                                      const SavedMutation& mutation);

// Saves the receipt of a pending operation and closes it. The reply must
// pass verify_reconciliation_reply for `mutation` under `issuer`, be issued
// at most 5 s after `now` and not have expired at `now` (Binding); the
// operation must be pending with exactly this saved mutation (Binding).
ProfileStatus write_controller_result(SqliteConnection& connection,
                                      const ControllerProfileView& profile,
                                      const SavedMutation& mutation,
                                      const ReconciliationReply& reply, std::string_view issuer,
                                      std::uint64_t now);

// The open operations ordered by rig id; empty (and nothing created) when
// the tables do not exist. Corrupt for more than 1,000 pending rows, an
// intent that does not decode, a pending row of a malformed or already
// answered operation; Binding for an intent prepared at a generation outside
// 1 to the profile's, or whose request names another id or rig than its row.
ProfileResult<std::vector<PendingControllerOperation>> read_pending_controller_operations(
    SqliteConnection& connection, const ControllerProfileView& profile);

}  // namespace bw
