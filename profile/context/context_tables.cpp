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
constexpr std::string_view kTrimTotals =
    "SELECT count(*),COALESCE(sum(length(CAST(record AS BLOB))),0)+(SELECT "
    "COALESCE(sum(length(CAST(record AS BLOB))),0) FROM bw_native_context_pending) FROM "
    "bw_native_context_history";
constexpr std::string_view kTrimOldest =
    "DELETE FROM bw_native_context_history WHERE generation_committed=(SELECT "
    "min(generation_committed) FROM bw_native_context_history)";

struct Counts {
  std::uint64_t rows = 0;
  std::uint64_t valid_rows = 0;
  std::uint64_t bytes = 0;
};

ProfileResult<Counts> table_counts(SqliteConnection& connection, std::string_view sql,
                                   std::uint64_t generation, std::uint64_t max_record_bytes) {
  auto use = connection.statement(sql);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(sql_generation(generation),
                                 static_cast<std::int64_t>(max_record_bytes));
      !bound) {
    return Err{bound.error()};
  }
  if (auto row = use->step_row(); !row) return Err{row.error()};
  auto rows = use->count_column(0);
  auto valid = use->count_column(1);
  auto bytes = use->count_column(2);
  if (!rows || !valid || !bytes) return profile_error(ProfileErrorKind::Corrupt);
  return Counts{*rows, *valid, *bytes};
}

ProfileResult<std::uint64_t> history_rows_for(SqliteConnection& connection,
                                              std::string_view request_id) {
  auto use = connection.statement(kCountHistoryRequest);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, request_id); !bound) return Err{bound.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  return use->count_column(0);
}

struct StoredRow {
  std::string request_id;
  std::string record;
};

}  // namespace

ProfileResult<bool> context_tables_exist(SqliteConnection& connection) {
  auto use = connection.statement(kTablesPresent);
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  auto count = use->count_column(0);
  if (!count) return Err{count.error()};
  return *count != 0;
}

ProfileStatus check_context_tables(SqliteConnection& connection, std::uint64_t generation) {
  auto exists = context_tables_exist(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) return Ok<ProfileError>();
  auto pending = table_counts(connection, kCheckPending, generation, kMaxContextPendingTextBytes);
  if (!pending) return Err{pending.error()};
  auto history =
      table_counts(connection, kCheckHistory, generation, kMaxContextCompletedTextBytes);
  if (!history) return Err{history.error()};
  const bool valid = history->valid_rows == history->rows && pending->rows <= 1 &&
                     pending->valid_rows == pending->rows &&
                     history->rows <= kMaxContextHistoryRows &&
                     saturating_add(pending->bytes, history->bytes) <= kMaxContextRecordBytes;
  if (!valid) return profile_error(ProfileErrorKind::Corrupt);
  return Ok<ProfileError>();
}

ProfileResult<std::optional<ContextPending>> read_context_pending(
    SqliteConnection& connection, const ContextJournalProfile& profile) {
  using Read = std::optional<ContextPending>;
  auto exists = context_tables_exist(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) return Read{};
  if (auto checked = check_context_tables(connection, profile.generation); !checked) {
    return Err{checked.error()};
  }
  StoredRow row;
  {
    auto use = connection.statement(kReadPending);
    if (!use) return Err{use.error()};
    auto found = use->step();
    if (!found) return Err{found.error()};
    if (!*found) return Read{};
    auto request_id = use->text_column(0);
    if (!request_id) return Err{request_id.error()};
    auto record = use->text_column(1);
    if (!record) return Err{record.error()};
    row = StoredRow{std::move(*request_id), std::move(*record)};
  }
  auto verifier = load_installation_verifier(profile.identity);
  if (!verifier) return Err{verifier.error()};
  auto pending = decode_context_pending_text(row.record, *verifier, profile.issuer);
  if (!pending) return Err{pending.error()};
  auto saved = verify_context_pending_record(*pending, *verifier, profile.issuer);
  if (!saved) return Err{saved.error()};
  if (row.request_id != saved->collect_request_id) return profile_error(ProfileErrorKind::Binding);
  return Read{std::move(*pending)};
}

ProfileStatus insert_context_pending(SqliteConnection& connection,
                                     const ContextJournalProfile& profile,
                                     const ContextPending& pending) {
  auto verifier = load_installation_verifier(profile.identity);
  if (!verifier) return Err{verifier.error()};
  auto saved = verify_context_pending_record(pending, *verifier, profile.issuer);
  if (!saved) return Err{saved.error()};
  auto stored = read_context_pending(connection, profile);
  if (!stored) return Err{stored.error()};
  if (*stored) return profile_error(ProfileErrorKind::Pending);  // one collection at a time
  auto exists = context_tables_exist(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) {
    if (auto created = create_schema_objects(
            connection, {"bw_native_context_pending", "bw_native_context_history",
                         "bw_native_context_history_request"});
        !created) {
      return created;
    }
  }
  // A request id that reached the history is never pending again.
  auto reused = history_rows_for(connection, saved->collect_request_id);
  if (!reused) return Err{reused.error()};
  if (*reused != 0) return profile_error(ProfileErrorKind::Conflict);
  auto text = encode_context_pending_text(pending);
  if (!text) return Err{text.error()};
  {
    auto insert = connection.statement(kInsertPending);
    if (!insert) return Err{insert.error()};
    if (auto bound = insert->bind_all(std::string_view(saved->collect_request_id),
                                      sql_generation(profile.generation), std::string_view(*text));
        !bound) {
      return bound;
    }
    if (auto ran = insert->run(); !ran) return ran;
  }
  return trim_context_history(connection);
}

ProfileStatus commit_context_history(SqliteConnection& connection,
                                     const ContextJournalProfile& profile,
                                     const ContextCompleted& completed) {
  auto verifier = load_installation_verifier(profile.identity);
  if (!verifier) return Err{verifier.error()};
  auto saved = verify_context_completed_record(completed, *verifier, profile.issuer);
  if (!saved) return Err{saved.error()};
  auto pending_text = encode_context_pending_text(completed.pending);
  if (!pending_text) return Err{pending_text.error()};
  auto stored = read_context_pending(connection, profile);
  if (!stored) return Err{stored.error()};

  bool completes_stored = false;
  if (*stored) {
    auto stored_text = encode_context_pending_text(**stored);
    if (!stored_text) return Err{stored_text.error()};
    completes_stored = *stored_text == *pending_text;
  }
  if (!completes_stored) {
    // Only a receipt may arrive for a collection that is no longer pending,
    // and only after that collection was retired.
    if (!completed.receipt) return profile_error(ProfileErrorKind::Binding);
    auto history = list_context_history(connection, profile);
    if (!history) return Err{history.error()};
    bool retired = false;
    for (const auto& entry : *history) {
      if (!entry.retirement) continue;
      auto entry_text = encode_context_pending_text(entry.pending);
      if (entry_text && *entry_text == *pending_text) retired = true;
    }
    if (!retired) return profile_error(ProfileErrorKind::Binding);
  }

  auto text = encode_context_completed_text(completed);
  if (!text) return Err{text.error()};
  {
    auto insert = connection.statement(kInsertHistory);
    if (!insert) return Err{insert.error()};
    if (auto bound = insert->bind_all(sql_generation(profile.generation),
                                      std::string_view(saved->collect_request_id),
                                      std::string_view(*text));
        !bound) {
      return bound;
    }
    if (auto ran = insert->run(); !ran) return ran;
  }
  if (completes_stored) {
    auto remove = connection.statement(kDeletePending);
    if (!remove) return Err{remove.error()};
    if (auto bound = remove->bind(1, std::string_view(saved->collect_request_id)); !bound) {
      return bound;
    }
    if (auto ran = remove->run(); !ran) return ran;
    if (connection.changes() != 1) return profile_error(ProfileErrorKind::Binding);
  }
  return trim_context_history(connection);
}

ProfileResult<std::vector<ContextCompleted>> list_context_history(
    SqliteConnection& connection, const ContextJournalProfile& profile) {
  std::vector<ContextCompleted> out;
  auto exists = context_tables_exist(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) return out;
  if (auto checked = check_context_tables(connection, profile.generation); !checked) {
    return Err{checked.error()};
  }
  auto verifier = load_installation_verifier(profile.identity);
  if (!verifier) return Err{verifier.error()};
  auto rows = connection.statement(kListHistory);
  if (!rows) return Err{rows.error()};
  for (;;) {
    auto more = rows->step();
    if (!more) return Err{more.error()};
    if (!*more) break;
    auto request_id = rows->text_column(0);
    if (!request_id) return Err{request_id.error()};
    auto record = rows->text_column(1);
    if (!record) return Err{record.error()};
    auto completed = decode_context_completed_text(*record, *verifier, profile.issuer);
    if (!completed) return Err{completed.error()};
    auto saved = verify_context_completed_record(*completed, *verifier, profile.issuer);
    if (!saved) return Err{saved.error()};
    if (*request_id != saved->collect_request_id) return profile_error(ProfileErrorKind::Binding);
    out.push_back(std::move(*completed));
  }
  return out;
}

ProfileStatus trim_context_history(SqliteConnection& connection) {
  for (;;) {
    {
      auto totals = connection.statement(kTrimTotals);
      if (!totals) return Err{totals.error()};
      if (auto row = totals->step_row(); !row) return row;
      auto rows = totals->count_column(0);
      if (!rows) return Err{rows.error()};
      auto bytes = totals->count_column(1);
      if (!bytes) return Err{bytes.error()};
      if (*bytes <= kMaxContextRecordBytes && *rows <= kMaxContextHistoryRows) {
        return Ok<ProfileError>();
      }
    }
    auto oldest = connection.statement(kTrimOldest);
    if (!oldest) return Err{oldest.error()};
    if (auto ran = oldest->run(); !ran) return ran;
    if (connection.changes() != 1) return profile_error(ProfileErrorKind::Overflow);
  }
}

}  // namespace bw
