/*
 * Keeps rental-extension requests and their completions in one SQLite table that is created when
 * the first request is inserted. A request enters as a prepared pending record, is listed while
 * its completion is NULL, and is completed at most once by an update that matches the exact
 * pending bytes. Records are verified against the installation's key before they are written and
 * again when they are listed. Both writes end with a check of the whole table, its row and byte
 * bounds and the order of its generations, against the profile's current generation.
 */
#include "profile/rental_extensions/rental_extensions_table.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "profile/side_records/side_tables.h"
#include "profile/store/schema/listed_schema.h"

namespace bw {
namespace {

constexpr std::string_view kTableName = "bw_native_rental_extensions";
constexpr std::string_view kTablePresent =
    "SELECT count(*) FROM sqlite_master WHERE name='bw_native_rental_extensions'";
// Yields the row count, the stored bytes and the number of well-formed rows. Types are tested
// because a SQLite column can hold a value of another type than it declares. COALESCE turns the
// NULL sum of an empty table into 0, and X'' keeps an open row's bytes in the sum. With ?1 = 5, a
// row prepared and updated at 3 and completed at 5 counts as valid; completed at 2 or 6 it does
// not.
constexpr std::string_view kCheckTable =
    "SELECT count(*),COALESCE(sum(length(pending)+length(COALESCE(completion,X''))),0),\n"
    "         COALESCE(sum(typeof(request_id)='text' AND typeof(prepared_generation)='integer'\n"
    "         AND typeof(updated_generation)='integer' AND prepared_generation BETWEEN 1 AND ?1\n"
    "         AND updated_generation BETWEEN prepared_generation AND ?1 AND typeof(pending)='blob'\n"
    "         AND (completion IS NULL)=(completed_generation IS NULL)\n"
    "         AND (completed_generation IS NULL OR completed_generation BETWEEN updated_generation AND ?1)),0)\n"
    "         FROM bw_native_rental_extensions";
constexpr std::string_view kSelectPending =
    "SELECT pending FROM bw_native_rental_extensions WHERE request_id=?1";
// The values go by position, so this depends on the table's column order. ?2 is used twice because
// a new row's prepared and updated generations are equal; the two NULLs mark it as open.
constexpr std::string_view kInsert =
    "INSERT INTO bw_native_rental_extensions VALUES(?1,?2,?2,?3,NULL,NULL)";
// Acts as a compare-and-set: a row whose pending bytes differ, or that already has a completion,
// is left untouched and the change count is 0.
constexpr std::string_view kComplete =
    "UPDATE bw_native_rental_extensions SET completion=?1,completed_generation=?2\n"
    "         WHERE request_id=?3 AND pending=?4 AND completion IS NULL";
constexpr std::string_view kListOpen =
    "SELECT request_id,pending FROM bw_native_rental_extensions\n"
    "         WHERE completion IS NULL ORDER BY request_id";

struct TableTotals {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t valid_rows = 0;
};

ProfileResult<TableTotals> read_totals(SqliteConnection& connection, std::uint64_t generation) {
  BW_TRY(auto use, connection.statement(kCheckTable));
  BW_TRY_STATUS(use.bind(1, sql_generation(generation)));
  // An aggregate without GROUP BY gives one row even for an empty table, so a missing row here is
  // an error.
  BW_TRY_STATUS(use.step_row());
  auto rows = use.count_column(0);
  auto bytes = use.count_column(1);
  auto valid = use.count_column(2);
  if (!rows || !bytes || !valid) return profile_error(ProfileErrorKind::Corrupt);
  return TableTotals{*rows, *bytes, *valid};
}

// Invalid rows are not counted one by one: any shortfall of valid_rows against rows fails the
// whole table.
bool within_bounds(const TableTotals& totals) {
  return totals.rows <= kMaxRentalExtensionRows && totals.bytes <= kMaxRentalExtensionBytes &&
         totals.valid_rows == totals.rows;
}

// The next open row of the listing: its request id and pending record, read
// and verified.
ProfileResult<bool> next_pending_extension_row(StatementUse& rows,
                                               const InstallationVerifier& verifier,
                                               std::vector<PendingExtension>& out) {
  BW_TRY(auto more, rows.step());
  // False tells the caller that the listing has ended; a bad row is an error instead, so it cannot
  // pass for the end.
  if (!more) return false;
  BW_TRY(auto request_id, rows.text_column(0));
  BW_TRY(auto bytes, rows.blob_column(1));
  const std::string_view stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  BW_TRY(auto record, read_rental_extension_pending(stored, verifier));
  // The key column lies outside the signed bytes, so it is compared with the id in the verified
  // record. A row filed under another request's id is refused.
  if (record.token.request_id != request_id) return profile_error(ProfileErrorKind::Binding);
  out.push_back(std::move(record));
  return true;
}

}  // namespace

ProfileResult<bool> rental_extensions_table_exists(SqliteConnection& connection) {
  BW_TRY(auto use, connection.statement(kTablePresent));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(auto count, use.count_column(0));
  return count == 1;
}

ProfileStatus check_rental_extensions_table(SqliteConnection& connection,
                                            std::uint64_t generation) {
  BW_TRY(auto exists, rental_extensions_table_exists(connection));
  // A missing table is valid, since it appears only with the first request.
  if (!exists) return Ok<ProfileError>();
  BW_TRY(auto totals, read_totals(connection, generation));
  if (!within_bounds(totals)) return profile_error(ProfileErrorKind::Corrupt);
  return Ok<ProfileError>();
}

// Inserting the same pending record again succeeds without a second row, so a caller may repeat
// the call. No transaction is begun in this function: if the closing check fails, the new row goes
// away only when the caller rolls back.
ProfileStatus insert_rental_extension(SqliteConnection& connection,
                                      const RentalExtensionProfile& profile,
                                      const PendingExtension& pending) {
  BW_TRY(auto verifier, load_installation_verifier(profile.identity));
  BW_TRY_STATUS(verify_rental_extension_pending(pending, verifier));
  if (pending.stage != ExtensionStage::Prepared) return profile_error(ProfileErrorKind::Binding);
  BW_TRY(auto exists, rental_extensions_table_exists(connection));
  if (!exists) {
    BW_TRY_STATUS(create_schema_objects(connection, {kTableName}));
  }
  BW_TRY(auto text, write_rental_extension_pending_json(pending));

  {
    // The lookup comes before the bounds check, so repeating a recorded request still succeeds
    // when the table is full. It ignores the completion, so a completed row with the same pending
    // bytes also counts as recorded.
    BW_TRY(auto stored, connection.statement(kSelectPending));
    BW_TRY_STATUS(stored.bind(1, std::string_view(pending.token.request_id)));
    BW_TRY(auto found, stored.step());
    if (found) {
      BW_TRY(auto bytes, stored.blob_column(0));
      const auto expected = blob_bytes(text);
      // The four-iterator form compares lengths too, so a stored text that is merely a prefix of
      // the new one does not match. A different record under the same id is a conflict and is not
      // overwritten.
      if (std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end())) {
        return Ok<ProfileError>();  // already recorded
      }
      return profile_error(ProfileErrorKind::Conflict);
    }
  }

  // The bounds are lifetime bounds (completed rows stay): a full table
  // refuses the new request as too large rather than storing a row the
  // table check would then call corrupt.
  BW_TRY(auto totals, read_totals(connection, profile.generation));
  // The row test uses >= because the insert adds one row. For the bytes, if the bound were 1,000
  // and the new text 300, a stored total of 700 would still fit and 701 would be refused.
  if (totals.rows >= kMaxRentalExtensionRows ||
      totals.bytes > kMaxRentalExtensionBytes - text.size()) {
    return profile_error(ProfileErrorKind::Overflow);
  }

  BW_TRY(auto insert, connection.statement(kInsert));
  BW_TRY_STATUS(insert.bind(1, std::string_view(pending.token.request_id)));
  BW_TRY_STATUS(insert.bind(2, sql_generation(profile.generation)));
  BW_TRY_STATUS(insert.bind(3, blob_bytes(text)));
  BW_TRY_STATUS(insert.run());
  return check_rental_extensions_table(connection, profile.generation);
}

// The completion is verified against the caller's pending record, and the update then requires the
// row to hold that same record, which ties the completion to what is stored.
ProfileStatus complete_rental_extension(SqliteConnection& connection,
                                        const RentalExtensionProfile& profile,
                                        const PendingExtension& pending,
                                        const ExtensionCompletion& completion) {
  BW_TRY(auto verifier, load_installation_verifier(profile.identity));
  BW_TRY_STATUS(verify_rental_extension_completion(completion, pending, verifier));
  BW_TRY(auto completion_text, encode_rental_extension_completion(completion));
  // The pending record is written out again to be compared as a blob, so it must encode to exactly
  // the stored bytes; a record at another stage does not match.
  BW_TRY(auto pending_text, write_rental_extension_pending_json(pending));

  BW_TRY(auto exists, rental_extensions_table_exists(connection));
  if (!exists) return profile_error(ProfileErrorKind::Conflict);  // no row to complete
  {
    BW_TRY(auto update, connection.statement(kComplete));
    BW_TRY_STATUS(update.bind(1, blob_bytes(completion_text)));
    BW_TRY_STATUS(update.bind(2, sql_generation(profile.generation)));
    BW_TRY_STATUS(update.bind(3, std::string_view(pending.token.request_id)));
    BW_TRY_STATUS(update.bind(4, blob_bytes(pending_text)));
    BW_TRY_STATUS(update.run());
  }
  // The count belongs to the connection's latest change, so it is read right after the update,
  // before another write can replace it. Unlike a repeated insert, a repeated completion ends here
  // as a Conflict, because the row is no longer open.
  if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return check_rental_extensions_table(connection, profile.generation);
}

ProfileResult<std::vector<PendingExtension>> list_pending_rental_extensions(
    SqliteConnection& connection, const RentalExtensionProfile& profile) {
  std::vector<PendingExtension> out;
  BW_TRY(auto exists, rental_extensions_table_exists(connection));
  if (!exists) return out;
  // Checking the bounds first limits how much the loop can read. The verifier is loaded after the
  // table is known to exist, so a profile without requests gets an empty list without that step.
  BW_TRY_STATUS(check_rental_extensions_table(connection, profile.generation));
  BW_TRY(auto verifier, load_installation_verifier(profile.identity));
  BW_TRY(auto rows, connection.statement(kListOpen));
  for (;;) {
    // One row that fails to read or verify fails the whole listing; the records gathered so far
    // are not returned.
    BW_TRY(auto more, next_pending_extension_row(rows, verifier, out));
    if (!more) break;
  }
  return out;
}

}  // namespace bw
