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
constexpr std::string_view kInsert =
    "INSERT INTO bw_native_rental_extensions VALUES(?1,?2,?2,?3,NULL,NULL)";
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
  auto use = connection.statement(kCheckTable);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, sql_generation(generation)); !bound) return Err{bound.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  auto rows = use->count_column(0);
  auto bytes = use->count_column(1);
  auto valid = use->count_column(2);
  if (!rows || !bytes || !valid) return profile_error(ProfileErrorKind::Corrupt);
  return TableTotals{*rows, *bytes, *valid};
}

bool within_bounds(const TableTotals& totals) {
  return totals.rows <= kMaxRentalExtensionRows && totals.bytes <= kMaxRentalExtensionBytes &&
         totals.valid_rows == totals.rows;
}

// The next open row of the listing: its request id and pending record, read
// and verified.
ProfileResult<bool> next_pending_extension_row(StatementUse& rows,
                                               const InstallationVerifier& verifier,
                                               std::vector<PendingExtension>& out) {
  auto more = rows.step();
  if (!more) return Err{more.error()};
  if (!*more) return false;
  auto request_id = rows.text_column(0);
  if (!request_id) return Err{request_id.error()};
  auto bytes = rows.blob_column(1);
  if (!bytes) return Err{bytes.error()};
  const std::string_view stored(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto record = read_rental_extension_pending(stored, verifier);
  if (!record) return Err{record.error()};
  if (record->token.request_id != *request_id) return profile_error(ProfileErrorKind::Binding);
  out.push_back(std::move(*record));
  return true;
}

}  // namespace

ProfileResult<bool> rental_extensions_table_exists(SqliteConnection& connection) {
  auto use = connection.statement(kTablePresent);
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  auto count = use->count_column(0);
  if (!count) return Err{count.error()};
  return *count == 1;
}

ProfileStatus check_rental_extensions_table(SqliteConnection& connection,
                                            std::uint64_t generation) {
  auto exists = rental_extensions_table_exists(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) return Ok<ProfileError>();
  auto totals = read_totals(connection, generation);
  if (!totals) return Err{totals.error()};
  if (!within_bounds(*totals)) return profile_error(ProfileErrorKind::Corrupt);
  return Ok<ProfileError>();
}

ProfileStatus insert_rental_extension(SqliteConnection& connection,
                                      const RentalExtensionProfile& profile,
                                      const PendingExtension& pending) {
  auto verifier = load_installation_verifier(profile.identity);
  if (!verifier) return Err{verifier.error()};
  if (auto verified = verify_rental_extension_pending(pending, *verifier); !verified) {
    return verified;
  }
  if (pending.stage != ExtensionStage::Prepared) return profile_error(ProfileErrorKind::Binding);
  auto exists = rental_extensions_table_exists(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) {
    if (auto created = create_schema_objects(connection, {kTableName}); !created) return created;
  }
  auto text = write_rental_extension_pending_json(pending);
  if (!text) return Err{text.error()};

  {
    auto stored = connection.statement(kSelectPending);
    if (!stored) return Err{stored.error()};
    if (auto bound = stored->bind(1, std::string_view(pending.token.request_id)); !bound) {
      return bound;
    }
    auto found = stored->step();
    if (!found) return Err{found.error()};
    if (*found) {
      auto bytes = stored->blob_column(0);
      if (!bytes) return Err{bytes.error()};
      const auto expected = blob_bytes(*text);
      if (std::equal(bytes->begin(), bytes->end(), expected.begin(), expected.end())) {
        return Ok<ProfileError>();  // already recorded
      }
      return profile_error(ProfileErrorKind::Conflict);
    }
  }

  // The bounds are lifetime bounds (completed rows stay): a full table
  // refuses the new request as too large rather than storing a row the
  // table check would then call corrupt.
  auto totals = read_totals(connection, profile.generation);
  if (!totals) return Err{totals.error()};
  if (totals->rows >= kMaxRentalExtensionRows ||
      totals->bytes > kMaxRentalExtensionBytes - text->size()) {
    return profile_error(ProfileErrorKind::Overflow);
  }

  auto insert = connection.statement(kInsert);
  if (!insert) return Err{insert.error()};
  if (auto bound = insert->bind(1, std::string_view(pending.token.request_id)); !bound) {
    return bound;
  }
  if (auto bound = insert->bind(2, sql_generation(profile.generation)); !bound) return bound;
  if (auto bound = insert->bind_blob(3, blob_bytes(*text)); !bound) return bound;
  if (auto ran = insert->run(); !ran) return ran;
  return check_rental_extensions_table(connection, profile.generation);
}

ProfileStatus complete_rental_extension(SqliteConnection& connection,
                                        const RentalExtensionProfile& profile,
                                        const PendingExtension& pending,
                                        const ExtensionCompletion& completion) {
  auto verifier = load_installation_verifier(profile.identity);
  if (!verifier) return Err{verifier.error()};
  if (auto verified = verify_rental_extension_completion(completion, pending, *verifier);
      !verified) {
    return verified;
  }
  auto completion_text = encode_rental_extension_completion(completion);
  if (!completion_text) return Err{completion_text.error()};
  auto pending_text = write_rental_extension_pending_json(pending);
  if (!pending_text) return Err{pending_text.error()};

  auto exists = rental_extensions_table_exists(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) return profile_error(ProfileErrorKind::Conflict);  // no row to complete
  {
    auto update = connection.statement(kComplete);
    if (!update) return Err{update.error()};
    if (auto bound = update->bind_blob(1, blob_bytes(*completion_text)); !bound) return bound;
    if (auto bound = update->bind(2, sql_generation(profile.generation)); !bound) return bound;
    if (auto bound = update->bind(3, std::string_view(pending.token.request_id)); !bound) {
      return bound;
    }
    if (auto bound = update->bind_blob(4, blob_bytes(*pending_text)); !bound) return bound;
    if (auto ran = update->run(); !ran) return ran;
  }
  if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return check_rental_extensions_table(connection, profile.generation);
}

ProfileResult<std::vector<PendingExtension>> list_pending_rental_extensions(
    SqliteConnection& connection, const RentalExtensionProfile& profile) {
  std::vector<PendingExtension> out;
  auto exists = rental_extensions_table_exists(connection);
  if (!exists) return Err{exists.error()};
  if (!*exists) return out;
  if (auto checked = check_rental_extensions_table(connection, profile.generation); !checked) {
    return Err{checked.error()};
  }
  auto verifier = load_installation_verifier(profile.identity);
  if (!verifier) return Err{verifier.error()};
  auto rows = connection.statement(kListOpen);
  if (!rows) return Err{rows.error()};
  for (;;) {
    auto more = next_pending_extension_row(*rows, *verifier, out);
    if (!more) return Err{more.error()};
    if (!*more) break;
  }
  return out;
}

}  // namespace bw
