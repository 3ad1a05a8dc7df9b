#pragma once
// The profile store's fixed single statements (the nonce store keeps its
// own beside its tables). Each runs once on the
// caller's connection, inside the caller's transaction if one is open, and
// reads at most its first row. A statement without a row gives nothing (the
// caller decides whether that is absent, Corrupt or an error of its own),
// never a default value. SQLite failures and column conversions are already
// classified: busy or locked is InUse, everything else Database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_error.h"
#include "profile/sqlite/first_row.h"

namespace bw {

struct ProfileDocumentRow {
  std::string document;
  std::vector<std::uint8_t> custody_blob;
};

struct CutoverRow {
  std::string intent_sha256;
  std::string backup_sha256;
  std::string completion_sha256;
  std::string mode;
  std::uint64_t generation = 0;
  std::uint64_t committed_at = 0;
};

// Rows deleted.
ProfileResult<std::uint64_t> delete_controller_pending(SqliteConnection& db, std::string_view request_id);

RowResult<std::vector<std::uint8_t>> read_rental_extension_pending(SqliteConnection& db,
                                                                   std::string_view request_id);
RowResult<std::string> read_economics_event_digest(SqliteConnection& db, std::int64_t sequence);
RowResult<CutoverRow> read_cutover_row(SqliteConnection& db, std::string_view attempt);
RowResult<ProfileDocumentRow> read_profile_document_row(SqliteConnection& db);

RowResult<bool> cutover_table_exists(SqliteConnection& db);

// Only an INTEGER schema_version counts; another storage class reads as no row.
RowResult<std::uint32_t> read_profile_schema_version(SqliteConnection& db);
RowResult<std::uint64_t> count_schema_objects(SqliteConnection& db);
RowResult<std::uint64_t> next_history_id(SqliteConnection& db);

// Pragmas.
RowResult<std::string> read_quick_check(SqliteConnection& db);  // first line of the report
RowResult<std::string> read_journal_mode(SqliteConnection& db);
RowResult<std::string> set_locking_mode_exclusive(SqliteConnection& db);  // the mode now in force
RowResult<std::uint64_t> read_page_size(SqliteConnection& db);

// 1 to 128 bytes, each an ASCII letter, digit, '-' or '_'.
bool is_identifier_token(std::string_view text);

// `rig_ids` sorted by ascending rig number: true when `number` is not among
// them. Binary search; a text that is not a canonical rig id counts as 0.
bool rig_number_absent(const std::vector<std::string>& rig_ids, std::uint64_t number);

}  // namespace bw
