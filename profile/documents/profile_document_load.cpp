/*
 * Loads the one stored profile row and turns it into a checked record for the caller. Both entry
 * points take the same path: raw columns, schema version, sizes, parse, validation, and last the
 * identity comparison in finish. That order decides which error is reported when several things
 * are wrong at once.
 */
#include "profile/documents/profile_document_load.h"

#include <string>
#include <string_view>
#include <utility>

#include "profile/store/database/profile_generation.h"
#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_upgrade_steps.h"

namespace bw {
namespace {

// Counts the whole table, since the query below filters on id=1 and would not notice a second row.
constexpr std::string_view kRowCount = "SELECT count(*) FROM bw_native_profile";
// SQLite can hold a value of another type than the column declares and converts it on reading. The
// typeof tests make such a row not match, so no converted value is ever used.
constexpr std::string_view kRow =
    "SELECT schema_version,generation,document,custody_blob FROM bw_native_profile WHERE id=1 AND "
    "typeof(schema_version)='integer' AND typeof(generation)='integer' AND typeof(document)='text' AND "
    "typeof(custody_blob)='blob'";

struct RawRow {
  std::int64_t schema_version = 0;
  std::int64_t generation = 0;
  std::string document;
  std::vector<std::uint8_t> custody_blob;
};

ProfileResult<RawRow> read_row(SqliteConnection& db) {
  {
    BW_TRY(auto count, db.statement(kRowCount));
    BW_TRY_STATUS(count.step_row());
    BW_TRY(auto rows, count.count_column(0));
    if (rows != 1) return profile_corrupt();
  }
  BW_TRY(auto use, db.statement(kRow));
  BW_TRY_STATUS(use.step_row());
  RawRow raw;
  BW_TRY(auto version, use.int64_column(0));
  BW_TRY(auto generation, use.int64_column(1));
  // The bytes as stored: text that is not UTF-8 is the document reader's
  // refusal (Corrupt), not a column failure.
  BW_TRY(auto document, use.raw_bytes_column(2));
  BW_TRY(auto custody, use.blob_column(3));
  raw.schema_version = version;
  raw.generation = generation;
  raw.document.assign(reinterpret_cast<const char*>(document.data()), document.size());
  raw.custody_blob = std::move(custody);
  return raw;
}

ProfileStatus check_sizes(const RawRow& raw) {
  // The sign test comes before the cast to unsigned, so the cast never changes the value. The
  // upper bounds differ: a blob of exactly 16,384 bytes passes, while a generation equal to
  // kGenerationLimit is refused.
  if (raw.custody_blob.empty() || raw.custody_blob.size() > kMaxCustodyBlobBytes || raw.generation < 0 ||
      static_cast<std::uint64_t>(raw.generation) >= kGenerationLimit || raw.document.empty() ||
      raw.document.size() > kMaxProfileDocumentBytes) {
    return profile_corrupt();
  }
  return Ok<ProfileError>();
}

template <class DocumentRecord>
ProfileResult<StoredProfileRow<DocumentRecord>> finish(RawRow raw, DocumentRecord document,
                                                       const IdentityBinding& expected) {
  // Runs after validation, so a malformed document is reported by its own kind before the
  // installations are compared.
  if (document.identity.installation_id != expected.installation_id ||
      document.identity.public_key_b64 != expected.public_key_b64) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return StoredProfileRow<DocumentRecord>{std::move(document), static_cast<std::uint64_t>(raw.generation),
                                          std::move(raw.custody_blob)};
}

}  // namespace

ProfileResult<StoredProfileRow<Document>> load_profile_row(SqliteConnection& db, const IdentityBinding& expected) {
  BW_TRY(auto raw, read_row(db));
  // Must precede the next test, which would report an upgradable row as Corrupt.
  if (is_upgrade_source(raw.schema_version)) return profile_error(ProfileErrorKind::CutoverRequired);
  if (raw.schema_version != kProfileSchemaVersion) return profile_corrupt();
  BW_TRY_STATUS(check_sizes(raw));
  auto document = parse_profile_document(raw.document);
  if (!document) return profile_corrupt();
  // Parse failures become Corrupt above, but a validation failure keeps its own kind.
  BW_TRY_STATUS(validate_profile_document(*document));
  return finish(std::move(raw), std::move(*document), expected);
}

ProfileResult<StoredProfileRow<DocumentV1>> load_profile_row_v1(SqliteConnection& db,
                                                                const IdentityBinding& expected) {
  BW_TRY(auto raw, read_row(db));
  // A row that is already at the current version is refused here too.
  if (raw.schema_version != kProfileSchemaVersion1) return profile_corrupt();
  BW_TRY_STATUS(check_sizes(raw));
  auto document = parse_profile_document_v1(raw.document);
  if (!document) return profile_corrupt();
  BW_TRY_STATUS(validate_profile_document_v1(*document));
  return finish(std::move(raw), std::move(*document), expected);
}

}  // namespace bw
