/*
 * Runs each fixed statement through one of two paths: reads hand their SQL, a column reader and
 * the parameters to first_row, and the delete goes through changed_rows. The functions keep no
 * state and open no transaction, so what they see depends on the caller's connection. Two helpers
 * at the end run no SQL: a token check and a binary search over sorted rig ids.
 */
#include "profile/store/schema/profile_statements.h"

#include <utility>

#include "core/protocol/value_formats.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

// Binds the parameters in order from ?1, runs the statement and returns how many rows it changed.
// The count belongs to the connection, so it is read straight after the run, before another
// statement can replace it.
template <class... Params>
ProfileResult<std::uint64_t> changed_rows(SqliteConnection& db, std::string_view sql,
                                          const Params&... params) {
  BW_TRY(auto&& use, db.statement(sql));
  BW_TRY_STATUS(use.bind_all(params...));
  BW_TRY_STATUS(use.run());
  return static_cast<std::uint64_t>(db.changes());
}

// Readers for statements whose single value is column 0; the type named by each must suit the
// SELECT it is passed with.
auto text0 = [](StatementUse& use) { return use.text_column(0); };
auto blob0 = [](StatementUse& use) { return use.blob_column(0); };
auto flag0 = [](StatementUse& use) { return use.flag_column(0); };
auto count0 = [](StatementUse& use) { return use.count_column(0); };
auto u32_0 = [](StatementUse& use) { return use.u32_column(0); };

}  // namespace

// An unknown request_id is not an error: the delete succeeds and returns 0.
ProfileResult<std::uint64_t> delete_controller_pending(SqliteConnection& db, std::string_view request_id) {
  return changed_rows(db, "DELETE FROM bw_native_controller_pending WHERE request_id=?1", request_id);
}

RowResult<std::vector<std::uint8_t>> read_rental_extension_pending(SqliteConnection& db,
                                                                   std::string_view request_id) {
  return first_row(db, "SELECT pending FROM bw_native_rental_extensions WHERE request_id=?1", blob0,
                   request_id);
}

RowResult<std::string> read_economics_event_digest(SqliteConnection& db, std::int64_t sequence) {
  return first_row(db, "SELECT event_sha256 FROM bw_native_economics_events WHERE sequence=?1", text0,
                   sequence);
}

RowResult<CutoverRow> read_cutover_row(SqliteConnection& db, std::string_view attempt) {
  auto read = [](StatementUse& use) -> ProfileResult<CutoverRow> {
    CutoverRow row;
    // The order of these pointers must match the first four columns of the SELECT below; swapping
    // either side would put a digest in the wrong field without any error.
    std::string* texts[] = {&row.intent_sha256, &row.backup_sha256, &row.completion_sha256, &row.mode};
    for (int column = 0; column < 4; ++column) {
      BW_TRY(auto&& text, use.text_column(column));
      *texts[column] = std::move(text);
    }
    BW_TRY(auto&& generation, use.count_column(4));
    BW_TRY(auto&& committed_at, use.count_column(5));
    row.generation = generation;
    row.committed_at = committed_at;
    return row;
  };
  return first_row(db,
                   "SELECT intent_sha256,backup_sha256,completion_sha256,mode,generation,committed_at "
                   "FROM bw_native_cutovers WHERE attempt=?1",
                   read, attempt);
}

RowResult<ProfileDocumentRow> read_profile_document_row(SqliteConnection& db) {
  auto read = [](StatementUse& use) -> ProfileResult<ProfileDocumentRow> {
    BW_TRY(auto&& document, use.text_column(0));
    BW_TRY(auto&& custody, use.blob_column(1));
    return ProfileDocumentRow{std::move(document), std::move(custody)};
  };
  return first_row(db, "SELECT document,custody_blob FROM bw_native_profile WHERE id=1", read);
}


// EXISTS yields a row either way, so a missing table reads as false. Selecting from the table
// directly would fail when the statement is prepared.
RowResult<bool> cutover_table_exists(SqliteConnection& db) {
  return first_row(db,
                   "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND "
                   "name='bw_native_cutovers')",
                   flag0);
}


RowResult<std::uint32_t> read_profile_schema_version(SqliteConnection& db) {
  return first_row(db,
                   "SELECT schema_version FROM bw_native_profile WHERE id=1 AND "
                   "typeof(schema_version)='integer'",
                   u32_0);
}

// Indexes count as well as tables, including those SQLite makes for UNIQUE keys; an empty database
// gives 0.
RowResult<std::uint64_t> count_schema_objects(SqliteConnection& db) {
  return first_row(db, "SELECT count(*) FROM sqlite_master", count0);
}

// MAX over an empty table is NULL, so the first id is 0+1=1, and after 41 it is 42. The id is not
// reserved, so the insert belongs in the same transaction as this read.
RowResult<std::uint64_t> next_history_id(SqliteConnection& db) {
  return first_row(db, "SELECT COALESCE(MAX(history_id),0)+1 FROM bw_native_automation_history", count0);
}

RowResult<std::string> read_quick_check(SqliteConnection& db) {
  // SQLite may give several findings in one row, a line each.
  auto first_line = [](StatementUse& use) -> ProfileResult<std::string> {
    BW_TRY(auto&& text, use.text_column(0));
    return text.substr(0, text.find('\n'));
  };
  return first_row(db, "PRAGMA quick_check", first_line);
}

RowResult<std::string> read_journal_mode(SqliteConnection& db) {
  return first_row(db, "PRAGMA journal_mode", text0);
}

RowResult<std::string> set_locking_mode_exclusive(SqliteConnection& db) {
  return first_row(db, "PRAGMA main.locking_mode=EXCLUSIVE", text0);
}

RowResult<std::uint64_t> read_page_size(SqliteConnection& db) {
  return first_row(db, "PRAGMA page_size", count0);
}

bool is_identifier_token(std::string_view text) { return is_token_identifier(text); }

// Narrows to the last id whose number is not above the wanted one, then compares that one. With
// rigs 2, 5, 9 and number 6, the probe at 5 moves base to index 1, the probe at 9 leaves it there,
// and 5 differs from 6, so the answer is true. An unsorted list gives a wrong answer, not an
// error.
bool rig_number_absent(const std::vector<std::string>& rig_ids, std::uint64_t number) {
  if (rig_ids.empty()) return true;
  auto number_of = [&](std::size_t at) {
    auto parsed = parse_rig_number(rig_ids[at]);
    return parsed.ok() ? *parsed : 0;
  };
  std::size_t base = 0;
  std::size_t size = rig_ids.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    const auto parsed = parse_rig_number(rig_ids[mid]);
    // A text that does not parse counts as 0, which is never above number, so the search moves on
    // to it.
    if (!(parsed.ok() && number < *parsed)) base = mid;
    // Removing half, rounded down, leaves at least one entry, so base stays a valid index and the
    // loop ends.
    size -= half;
  }
  return number_of(base) != number;
}

}  // namespace bw
