/*
 * Walks the journaled controller requests from newest to oldest and stops at the first one for the
 * rig that took or extended a lease and was committed. The walk runs inside an admitted read on
 * the profile's store and takes its verifying key from that admission. Rows are decoded as they
 * are reached, so an unreadable intent newer than the match fails the lookup even when it belongs
 * to another rig.
 */
#include "profile/operations/controller/controller_lease_history.h"

#include <algorithm>
#include <string>

#include "core/controller/reconciliation_reply.h"
#include "core/controller/saved_mutation.h"
#include "profile/controller/controller_tables.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_statement.h"
#include "profile/store/database/customer_database.h"

namespace bw {
namespace {

// Newest first: the intents table is only ever appended to, so its row ids
// follow the order the requests were journaled in.
constexpr std::string_view kNewestIntents =
    "SELECT i.intent,r.receipt FROM bw_native_controller_intents i\n"
    "        LEFT JOIN bw_native_controller_results r USING(request_id)\n"
    "        ORDER BY i.rowid DESC";

ProfileResult<std::optional<std::uint64_t>> newest_applied_request(SqliteConnection& connection,
                                                                   const IdentityBinding& identity,
                                                                   std::string_view rig_id) {
  BW_TRY(auto exists, controller_tables_exist(connection));
  // A profile without the controller tables has journaled nothing, which is an empty answer and
  // not an error.
  if (!exists) return std::optional<std::uint64_t>{};
  BW_TRY(auto verifier, load_installation_verifier(identity));
  BW_TRY(auto rows, connection.statement(kNewestIntents));
  for (;;) {
    BW_TRY(auto more, rows.step());
    if (!more) return std::optional<std::uint64_t>{};
    auto intent = rows.text_column(0);
    if (!intent) return profile_error(ProfileErrorKind::Corrupt);
    auto mutation = decode_saved_mutation(*intent, verifier.public_key());
    if (!mutation) return profile_error(ProfileErrorKind::Corrupt);
    auto original = decode_saved_controller_request(*mutation);
    if (!original) return profile_error(ProfileErrorKind::Corrupt);
    // A release gives no lease time, so it is passed over before its receipt is looked at.
    if (original->payload.rig_id != rig_id || original->operation == LeaseOperation::Release) continue;
    // The left join yields Null where no result is stored. This has to be told apart before the
    // text read, whose failure means Corrupt.
    if (rows.column_kind(1) == StatementUse::ColumnKind::Null) continue;  // still open
    auto receipt = rows.text_column(1);
    if (!receipt) return profile_error(ProfileErrorKind::Corrupt);
    auto reply = decode_reconciliation_reply(*receipt);
    if (!reply) return profile_error(ProfileErrorKind::Corrupt);
    if (reply->status != ReconciliationStatus::Committed) continue;
    // Suppose the rig's newest rows are an open renew, a release, a renew that was not committed
    // and a committed acquire issued at 1000 with a receipt from 1003. The first three are skipped
    // and the answer is 1003.
    return std::optional<std::uint64_t>{std::max(original->issued_at, reply->issued_at)};
  }
}

}  // namespace

StorageResult<std::optional<std::uint64_t>> last_applied_lease_request_time(ProfileHandle& handle,
                                                                            std::string_view rig_id) {
  // The admitted installation's key signed every journaled request; the
  // admission check on both sides of the body holds the store to it.
  return handle.run_admitted_body<std::optional<std::uint64_t>>(
      BodyFailureRule::Read,
      [&](CustomerDatabase& store, const ProfileAdmission& admission, const ProfileLoadChecks&) {
        return newest_applied_request(store.connection(), admission.binding, rig_id);
      });
}

}  // namespace bw
