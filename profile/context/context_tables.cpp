/*
 * Keeps a journal of the one collection under way and a bounded history of finished ones, each row
 * holding an encoded record. Reads first test the tables with counting SQL, then decode and verify
 * each record and compare its saved request id with the row's. Both writers verify the new record,
 * read the stored pending one, insert, and end by trimming, since pending and history share one
 * byte budget. They depend on the caller's transaction, because an error can come after a row has
 * already been inserted.
 */
#include "profile/context/context_tables.h"

#include <string_view>
#include <utility>

#include "core/util/saturating.h"
#include "profile/side_records/side_tables.h"
#include "profile/store/schema/listed_schema.h"

namespace bw {
namespace {

constexpr std::string_view kTablesPresent =
    "SELECT count(*) FROM sqlite_master WHERE name='bw_native_context_pending'";
// Answers with the rows present, the rows that pass every test, and the record bytes. A sum over
// no rows is NULL, hence COALESCE, and the cast to BLOB makes length count bytes rather than
// characters. The history check below has the same shape: three rows, one with an integer request
// id, give 3 and 2.
constexpr std::string_view kCheckPending =
    "SELECT count(*),COALESCE(sum(id=1 AND typeof(request_id)='text' AND "
    "typeof(generation_prepared)='integer' AND generation_prepared BETWEEN 1 AND ?1 AND "
    "typeof(record)='text' AND length(CAST(record AS BLOB)) BETWEEN 1 AND ?2),0),"
    "COALESCE(sum(length(CAST(record AS BLOB))),0) FROM bw_native_context_pending";
constexpr std::string_view kCheckHistory =
    "SELECT count(*),COALESCE(sum(typeof(generation_committed)='integer' AND "
    "generation_committed BETWEEN 1 AND ?1 AND typeof(request_id)='text' AND "
    "typeof(record)='text' AND length(CAST(record AS BLOB)) BETWEEN 1 AND ?2),0),"
    "COALESCE(sum(length(CAST(record AS BLOB))),0) FROM bw_native_context_history";
constexpr std::string_view kReadPending =
    "SELECT request_id,record FROM bw_native_context_pending WHERE id=1";
constexpr std::string_view kCountHistoryRequest =
    "SELECT count(*) FROM bw_native_context_history WHERE request_id=?1";
constexpr std::string_view kInsertPending = "INSERT INTO bw_native_context_pending VALUES(1,?1,?2,?3)";
constexpr std::string_view kInsertHistory = "INSERT INTO bw_native_context_history VALUES(?1,?2,?3)";
constexpr std::string_view kDeletePending =
    "DELETE FROM bw_native_context_pending WHERE request_id=?1";
constexpr std::string_view kListHistory =
    "SELECT request_id,record FROM bw_native_context_history ORDER BY generation_committed";
// The pending table adds its bytes to the total but not its row, as the row limit is for the
// history alone.
constexpr std::string_view kTrimTotals =
    "SELECT count(*),COALESCE(sum(length(CAST(record AS BLOB))),0)+(SELECT "
    "COALESCE(sum(length(CAST(record AS BLOB))),0) FROM bw_native_context_pending) FROM "
    "bw_native_context_history";
// On an empty history min() is NULL, which equals nothing, so no row is deleted.
constexpr std::string_view kTrimOldest =
    "DELETE FROM bw_native_context_history WHERE generation_committed=(SELECT "
    "min(generation_committed) FROM bw_native_context_history)";

struct Counts {
  std::uint64_t rows = 0;
  std::uint64_t valid_rows = 0;
  std::uint64_t bytes = 0;
};

// Serves both check statements, which take the same two parameters, the highest generation and the
// largest record size, and answer with the same three columns.
ProfileResult<Counts> table_counts(SqliteConnection& connection, std::string_view sql,
                                   std::uint64_t generation, std::uint64_t max_record_bytes) {
  BW_TRY(auto use, connection.statement(sql));
  BW_TRY_STATUS(use.bind_all(sql_generation(generation), max_record_bytes));
  BW_TRY_STATUS(use.step_row());
  // Counts and sums over the table: one that fails to read is a damaged store.
  auto row = use.columns<std::uint64_t, std::uint64_t, std::uint64_t>();
  if (!row) return profile_error(ProfileErrorKind::Corrupt);
  const auto [rows, valid, bytes] = *row;
  return Counts{rows, valid, bytes};
}

ProfileResult<std::uint64_t> history_rows_for(SqliteConnection& connection,
                                              std::string_view request_id) {
  BW_TRY(auto use, connection.statement(kCountHistoryRequest));
  BW_TRY_STATUS(use.bind(1, request_id));
  BW_TRY_STATUS(use.step_row());
  return use.count_column(0);
}

struct StoredRow {
  std::string request_id;
  std::string record;
};

}  // namespace

ProfileResult<bool> context_tables_exist(SqliteConnection& connection) {
  BW_TRY(auto use, connection.statement(kTablesPresent));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(const std::uint64_t count, use.count_column(0));
  return count != 0;
}

ProfileStatus check_context_tables(SqliteConnection& connection, std::uint64_t generation) {
  BW_TRY(const bool exists, context_tables_exist(connection));
  if (!exists) return Ok<ProfileError>();
  BW_TRY(const Counts pending, table_counts(connection, kCheckPending, generation, kMaxContextPendingTextBytes));
  BW_TRY(const Counts history, table_counts(connection, kCheckHistory, generation, kMaxContextCompletedTextBytes));
  // Comparing valid rows with all rows makes a single malformed row fail the whole table. The
  // saturating sum keeps two large totals from wrapping round to a small one that would pass.
  const bool valid = history.valid_rows == history.rows && pending.rows <= 1 && pending.valid_rows == pending.rows &&
                     history.rows <= kMaxContextHistoryRows &&
                     saturating_add(pending.bytes, history.bytes) <= kMaxContextRecordBytes;
  if (!valid) return profile_error(ProfileErrorKind::Corrupt);
  return Ok<ProfileError>();
}

ProfileResult<std::optional<ContextPending>> read_context_pending(
    SqliteConnection& connection, const ContextJournalProfile& profile) {
  using Read = std::optional<ContextPending>;
  BW_TRY(const bool exists, context_tables_exist(connection));
  if (!exists) return Read{};
  // Once this passes there is at most one pending row and its id is 1, so the read below cannot
  // overlook a row stored under another id.
  BW_TRY_STATUS(check_context_tables(connection, profile.generation));
  StoredRow row;
  {
    BW_TRY(auto use, connection.statement(kReadPending));
    BW_TRY(const bool found, use.step());
    if (!found) return Read{};
    BW_TRY((auto [request_id, record]), use.columns<std::string, std::string>());
    row = StoredRow{std::move(request_id), std::move(record)};
  }
  BW_TRY(const auto verifier, load_installation_verifier(profile.identity));
  BW_TRY(auto pending, decode_context_pending_text(row.record, verifier, profile.issuer));
  BW_TRY(const auto saved, verify_context_pending_record(pending, verifier, profile.issuer));
  // The request id column lies outside the record, so verifying the record does not cover it. The
  // delete on completion finds the row by this column, so the two must agree.
  if (row.request_id != saved.collect_request_id) return profile_error(ProfileErrorKind::Binding);
  return Read{std::move(pending)};
}

ProfileStatus insert_context_pending(SqliteConnection& connection,
                                     const ContextJournalProfile& profile,
                                     const ContextPending& pending) {
  BW_TRY(const auto verifier, load_installation_verifier(profile.identity));
  BW_TRY(const auto saved, verify_context_pending_record(pending, verifier, profile.issuer));
  // This also verifies the stored record, so a damaged one ends the insert with its own error
  // instead of Pending.
  BW_TRY(const auto stored, read_context_pending(connection, profile));
  if (stored) return profile_error(ProfileErrorKind::Pending);  // one collection at a time
  // The tables must exist before the history count below, which cannot be prepared without them.
  BW_TRY(const bool exists, context_tables_exist(connection));
  if (!exists) {
    BW_TRY_STATUS(create_schema_objects(
        connection,
        {"bw_native_context_pending", "bw_native_context_history", "bw_native_context_history_request"}));
  }
  // A request id that reached the history is never pending again.
  BW_TRY(const std::uint64_t reused, history_rows_for(connection, saved.collect_request_id));
  if (reused != 0) return profile_error(ProfileErrorKind::Conflict);
  BW_TRY(const auto text, encode_context_pending_text(pending));
  {
    BW_TRY(auto insert, connection.statement(kInsertPending));
    BW_TRY_STATUS(insert.bind_all(std::string_view(saved.collect_request_id), sql_generation(profile.generation),
                                  std::string_view(text)));
    BW_TRY_STATUS(insert.run());
  }
  // The new pending record uses up shared bytes: 8,000,000 in the history and 500,000 pending make
  // 8,500,000, over the limit of 8,388,608, so the oldest history row goes.
  return trim_context_history(connection);
}

ProfileStatus commit_context_history(SqliteConnection& connection,
                                     const ContextJournalProfile& profile,
                                     const ContextCompleted& completed) {
  BW_TRY(const auto verifier, load_installation_verifier(profile.identity));
  BW_TRY(const auto saved, verify_context_completed_record(completed, verifier, profile.issuer));
  BW_TRY(const auto pending_text, encode_context_pending_text(completed.pending));
  BW_TRY(const auto stored, read_context_pending(connection, profile));

  bool completes_stored = false;
  if (stored) {
    BW_TRY(const auto stored_text, encode_context_pending_text(*stored));
    // Comparing the encoded texts asks for the same whole record, so a completion that merely
    // reuses the stored request id does not match.
    completes_stored = stored_text == pending_text;
  }
  if (!completes_stored) {
    // Only a receipt may arrive for a collection that is no longer pending,
    // and only after that collection was retired.
    if (!completed.receipt) return profile_error(ProfileErrorKind::Binding);
    BW_TRY(const auto history, list_context_history(connection, profile));
    bool retired = false;
    for (const auto& entry : history) {
      // An entry without a retirement does not count, even when it belongs to the same collection.
      if (!entry.retirement) continue;
      auto entry_text = encode_context_pending_text(entry.pending);
      if (entry_text && *entry_text == pending_text) retired = true;
    }
    if (!retired) return profile_error(ProfileErrorKind::Binding);
  }

  BW_TRY(const auto text, encode_context_completed_text(completed));
  {
    BW_TRY(auto insert, connection.statement(kInsertHistory));
    BW_TRY_STATUS(insert.bind_all(sql_generation(profile.generation), std::string_view(saved.collect_request_id),
                                  std::string_view(text)));
    BW_TRY_STATUS(insert.run());
  }
  // A late receipt skips this step, so a different collection that is now pending keeps its row.
  // The delete comes before the trim because a finished collection would otherwise count both as
  // pending and as history, and could push out older rows needlessly.
  if (completes_stored) {
    BW_TRY(auto remove, connection.statement(kDeletePending));
    BW_TRY_STATUS(remove.bind(1, std::string_view(saved.collect_request_id)));
    BW_TRY_STATUS(remove.run());
    // If no row went, the history would hold a completion whose pending row still stands; the
    // error has the caller roll back the insert too.
    if (connection.changes() != 1) return profile_error(ProfileErrorKind::Binding);
  }
  return trim_context_history(connection);
}

ProfileResult<std::vector<ContextCompleted>> list_context_history(
    SqliteConnection& connection, const ContextJournalProfile& profile) {
  std::vector<ContextCompleted> out;
  BW_TRY(const bool exists, context_tables_exist(connection));
  if (!exists) return out;
  // A store that fails the counts is refused before any record is decoded. Later, one record that
  // does not verify fails the whole list, so a caller never gets a partial history.
  BW_TRY_STATUS(check_context_tables(connection, profile.generation));
  BW_TRY(const auto verifier, load_installation_verifier(profile.identity));
  BW_TRY(auto rows, connection.statement(kListHistory));
  for (;;) {
    BW_TRY(const bool more, rows.step());
    if (!more) break;
    BW_TRY((const auto [request_id, record]), rows.columns<std::string, std::string>());
    BW_TRY(auto completed, decode_context_completed_text(record, verifier, profile.issuer));
    BW_TRY(const auto saved, verify_context_completed_record(completed, verifier, profile.issuer));
    if (request_id != saved.collect_request_id) return profile_error(ProfileErrorKind::Binding);
    out.push_back(std::move(completed));
  }
  return out;
}

// Totals are taken afresh after each deletion, since a record's size decides how much one deletion
// frees. A history of 130 small rows takes two deletions and a third look at the totals.
ProfileStatus trim_context_history(SqliteConnection& connection) {
  for (;;) {
    {
      BW_TRY(auto totals, connection.statement(kTrimTotals));
      BW_TRY_STATUS(totals.step_row());
      BW_TRY((const auto [rows, bytes]), totals.columns<std::uint64_t, std::uint64_t>());
      if (bytes <= kMaxContextRecordBytes && rows <= kMaxContextHistoryRows) {
        return Ok<ProfileError>();
      }
    }
    BW_TRY(auto oldest, connection.statement(kTrimOldest));
    BW_TRY_STATUS(oldest.run());
    // Leaving here also ends the loop when nothing remains to delete, which would otherwise repeat
    // with the same totals.
    if (connection.changes() != 1) return profile_error(ProfileErrorKind::Overflow);
  }
}

}  // namespace bw
