/*
 * Records controller operations in three tables: an intent and a pending mark when one is opened,
 * a result when its reply arrives, at which point the mark is removed. Both writers start from the
 * list of open operations, so a damaged store stops them before they insert anything. The reader
 * joins the tables, decodes each intent again and checks it against its row. A request counts as
 * open only while it has a pending row and no result, which is why each pair of writes has to
 * share the caller's transaction.
 */
#include "profile/controller/controller_tables.h"

#include <array>

#include "core/controller/reconciliation.h"
#include "core/util/saturating.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/store/schema/listed_schema.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

constexpr std::string_view kTablesPresent =
    "SELECT count(*) FROM sqlite_master WHERE name='bw_native_controller_intents'";
constexpr std::string_view kCountPending = "SELECT count(*) FROM bw_native_controller_pending";
constexpr std::string_view kCountIntent =
    "SELECT count(*) FROM bw_native_controller_intents WHERE request_id=?1";
constexpr std::string_view kInsertIntent = "INSERT INTO bw_native_controller_intents VALUES(?1,?2,?3)";
constexpr std::string_view kInsertPending = "INSERT INTO bw_native_controller_pending VALUES(?1,?2)";
constexpr std::string_view kInsertResult = "INSERT INTO bw_native_controller_results VALUES(?1,?2,?3)";
// The inner join drops a pending row without an intent, the type and length tests drop malformed
// ones, and the NULL test drops those already answered. Nothing is reported here; the reader
// notices by comparing totals. With three pending rows, one of them answered, this returns two,
// and two against three is Corrupt.
constexpr std::string_view kReadPending =
    "SELECT p.rig_id,p.request_id,i.generation_prepared,i.intent\n"
    "        FROM bw_native_controller_pending p JOIN bw_native_controller_intents i USING(request_id)\n"
    "        LEFT JOIN bw_native_controller_results r USING(request_id)\n"
    "        WHERE typeof(p.rig_id)='text' AND typeof(p.request_id)='text' AND "
    "typeof(i.generation_prepared)='integer'\n"
    "        AND typeof(i.intent)='text' AND length(CAST(i.intent AS BLOB)) BETWEEN 1 AND 8192 AND "
    "r.request_id IS NULL\n"
    "        ORDER BY p.rig_id";

// Created in this order; the texts come from the schema registry, the one
// source the schema check compares against.
constexpr std::array<std::string_view, 7> kObjects = {
    "bw_native_controller_intents",           "bw_native_controller_results",
    "bw_native_controller_pending",           "bw_native_controller_intents_no_update",
    "bw_native_controller_intents_no_delete", "bw_native_controller_results_no_update",
    "bw_native_controller_results_no_delete",
};

// Each call passes one name, so creation follows the order of the array. A failure midway leaves
// the earlier objects to the caller's rollback.
ProfileStatus create_tables(SqliteConnection& connection) {
  for (std::string_view name : kObjects) {
    BW_TRY_STATUS(create_schema_objects(connection, {name}));
  }
  return Ok<ProfileError>();
}

// An empty key binds nothing, which is how the statements without a parameter are run.
ProfileResult<std::uint64_t> count_of(SqliteConnection& connection, std::string_view sql,
                                      std::string_view key = {}) {
  BW_TRY(auto use, connection.statement(sql));
  if (!key.empty()) {
    BW_TRY_STATUS(use.bind(1, key));
  }
  BW_TRY_STATUS(use.step_row());
  return use.count_column(0);
}

// The text is both what gets stored and what a later result is matched by, so the same mutation
// has to encode to the same text each time.
ProfileResult<std::string> encode_intent(const SavedMutation& mutation) {
  auto text = encode_saved_mutation(mutation);
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*text);
}

std::int64_t as_sql_integer(std::uint64_t generation) {
  // Generations stay below 2^53.
  return static_cast<std::int64_t>(generation);
}

}  // namespace

ProfileResult<bool> controller_tables_exist(SqliteConnection& connection) {
  BW_TRY(const std::uint64_t count, count_of(connection, kTablesPresent));
  return count != 0;
}

ProfileStatus write_controller_intent(SqliteConnection& connection,
                                      const ControllerProfileView& profile,
                                      const SavedMutation& mutation) {
  BW_TRY(const std::string intent, encode_intent(mutation));
  BW_TRY(const auto verifier, load_installation_verifier(profile.identity));
  // The text is decoded straight after encoding because the reader will decode it with the same
  // key. Storing one that fails here would make each later read of the open operations Corrupt.
  if (!decode_saved_mutation(intent, verifier.public_key())) {
    return profile_error(ProfileErrorKind::Binding);
  }
  if (!profile.account_id || *profile.account_id != mutation.account_id) {
    return profile_error(ProfileErrorKind::Binding);
  }
  // Runs before the tables are created; absent tables simply read as no open operations.
  BW_TRY(const auto pending, read_pending_controller_operations(connection, profile));
  auto rig_id = saved_request_rig_id(mutation);
  if (!rig_id) return profile_error(ProfileErrorKind::Corrupt);
  // With 999 open, this one becomes the 1000th, which the reader still accepts. One more would
  // make the reader refuse the whole table.
  if (pending.size() >= kMaxPendingControllerOperations) return profile_error(ProfileErrorKind::Pending);
  for (const auto& open : pending) {
    if (open.rig_id == *rig_id) return profile_error(ProfileErrorKind::Pending);
  }
  BW_TRY(const bool exists, controller_tables_exist(connection));
  if (!exists) {
    BW_TRY_STATUS(create_tables(connection));
  }
  auto request_id = saved_request_request_id(mutation);
  if (!request_id) return profile_error(ProfileErrorKind::Corrupt);
  // Counts intents, not pending rows, so the id of an operation that already has its result is
  // refused as well. The intent table must exist by now.
  BW_TRY(const std::uint64_t saved, count_of(connection, kCountIntent, *request_id));
  if (saved != 0) return profile_error(ProfileErrorKind::Conflict);

  BW_TRY(auto insert, connection.statement(kInsertIntent));
  BW_TRY_STATUS(insert.bind_all(std::string_view(*request_id), as_sql_integer(profile.generation),
                                std::string_view(intent)));
  BW_TRY_STATUS(insert.run());
  // The mark needs the intent inserted above: without it the join would drop the pending row and
  // the reader's totals would disagree.
  BW_TRY(auto mark, connection.statement(kInsertPending));
  BW_TRY_STATUS(mark.bind_all(std::string_view(*rig_id), std::string_view(*request_id)));
  return mark.run();
}

ProfileStatus write_controller_result(SqliteConnection& connection,
                                      const ControllerProfileView& profile,
                                      const SavedMutation& mutation,
                                      const ReconciliationReply& reply, std::string_view issuer,
                                      std::uint64_t now) {
  // With now at 1000, a reply issued at 1005 passes and one at 1006 does not; an expiry of 1001
  // passes and 1000 does not. The saturating sum keeps a very large now from wrapping to a small
  // bound.
  if (!verify_reconciliation_reply(reply, mutation, issuer) ||
      reply.issued_at > saturating_add(now, kReceiptIssueToleranceSeconds) ||
      now >= reply.expires_at) {
    return profile_error(ProfileErrorKind::Binding);
  }
  BW_TRY(const std::string intent, encode_intent(mutation));
  BW_TRY(const auto pending, read_pending_controller_operations(connection, profile));
  const PendingControllerOperation* match = nullptr;
  for (const auto& open : pending) {
    auto encoded = encode_saved_mutation(open.mutation);
    // The full encoded text has to match, so a different mutation under the same request id does
    // not close the operation.
    if (encoded && *encoded == intent) match = &open;
  }
  if (match == nullptr) return profile_error(ProfileErrorKind::Binding);
  auto request_id = saved_request_request_id(mutation);
  if (!request_id) return profile_error(ProfileErrorKind::Corrupt);
  auto receipt = encode_reconciliation_reply(reply);
  if (!receipt) return profile_error(ProfileErrorKind::Corrupt);

  BW_TRY(auto insert, connection.statement(kInsertResult));
  BW_TRY_STATUS(insert.bind_all(std::string_view(*request_id), as_sql_integer(profile.generation),
                                std::string_view(*receipt)));
  BW_TRY_STATUS(insert.run());
  // The result and the removal belong together: a pending row left beside its result would make
  // the next read Corrupt. Any count but one is an error, so the caller rolls the result back.
  BW_TRY(const std::uint64_t removed, delete_controller_pending(connection, *request_id));
  if (removed != 1) return profile_error(ProfileErrorKind::Binding);
  return Ok<ProfileError>();
}

ProfileResult<std::vector<PendingControllerOperation>> read_pending_controller_operations(
    SqliteConnection& connection, const ControllerProfileView& profile) {
  std::vector<PendingControllerOperation> out;
  BW_TRY(const bool exists, controller_tables_exist(connection));
  if (!exists) return out;
  BW_TRY(const std::uint64_t count, count_of(connection, kCountPending));
  // Checked before any intent is decoded, so an overfull table costs one count. The same number is
  // compared with the rows read at the end.
  if (count > kMaxPendingControllerOperations) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(const auto verifier, load_installation_verifier(profile.identity));

  BW_TRY(auto rows, connection.statement(kReadPending));
  for (;;) {
    BW_TRY(const bool more, rows.step());
    if (!more) break;
    // The statement keeps only well-typed rows: a column it lets through
    // that still fails to read is a damaged store.
    auto row = rows.columns<std::string, std::string, std::int64_t, std::string>();
    if (!row) return profile_error(ProfileErrorKind::Corrupt);
    auto& [rig_id, request_id, generation, intent] = *row;
    auto mutation = decode_saved_mutation(intent, verifier.public_key());
    if (!mutation) return profile_error(ProfileErrorKind::Corrupt);
    // The value is tested while still signed, so zero and negative generations are refused before
    // the cast could turn them into large positive ones.
    if (generation < 1 || static_cast<std::uint64_t>(generation) > profile.generation) {
      return profile_error(ProfileErrorKind::Binding);
    }
    auto saved_request_id = saved_request_request_id(*mutation);
    auto saved_rig_id = saved_request_rig_id(*mutation);
    if (!saved_request_id || !saved_rig_id) return profile_error(ProfileErrorKind::Corrupt);
    // The row's ids are plain columns beside the intent; they must repeat what the decoded request
    // says, since duplicates and deletions are looked up by them.
    if (*saved_request_id != request_id || *saved_rig_id != rig_id) {
      return profile_error(ProfileErrorKind::Binding);
    }
    out.push_back(PendingControllerOperation{std::move(rig_id), std::move(request_id),
                                             static_cast<std::uint64_t>(generation), std::move(*mutation)});
  }
  // Fewer rows than counted means the statement filtered some out, so the list would be silently
  // incomplete.
  if (out.size() != count) return profile_error(ProfileErrorKind::Corrupt);
  return out;
}

}  // namespace bw
