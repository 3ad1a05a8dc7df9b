/*
 * Loads the single profile row in stages, each of which must pass before the next runs: schema,
 * row count, shape, document, then identity. load_verified_profile then runs the caller's checks
 * in a fixed order with one shared verifier, and their results fill the snapshot and the
 * executions. The first failure ends the load, so no partly checked state is returned. The write
 * path replaces the row only if it still has the generation the caller expects. The remaining
 * functions compare two snapshots and derive a digest for a retained account session.
 */
#include "profile/store/verified_profile_load.h"

#include <string>
#include <string_view>

#include "core/util/sha.h"
#include "core/util/utf8.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/store/customer_schema.h"
#include "profile/store/profile_statements.h"
#include "profile/store/profile_write.h"

namespace bw {
namespace {

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }

// Version, generation and sizes as SQL measures them, so a document or blob of unacceptable size
// is refused before it is copied into memory.
struct RowShape {
  std::uint32_t schema_version = 0;
  std::uint64_t generation = 0;
  std::uint64_t document_bytes = 0;
  std::uint64_t custody_bytes = 0;
};

// The later reads select id=1 and would not notice a second row, so the count is checked on its
// own; zero rows are Corrupt too.
ProfileStatus require_single_row(SqliteConnection& connection) {
  auto use = connection.statement("SELECT COUNT(*) FROM bw_native_profile");
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return row;
  auto rows = use->count_column(0);
  if (!rows) return Err{rows.error()};
  if (*rows != 1) return corrupt();
  return Ok<ProfileError>();
}

// A column of another storage class leaves no row, which reads as a
// Database failure like a negative count: the row is not what this program
// writes, yet it is no verdict on the stored values.
ProfileResult<RowShape> read_row_shape(SqliteConnection& connection) {
  // length() of a text counts characters and stops at a zero byte, so the cast to BLOB is needed
  // to count bytes: in UTF-8, "é" is 1 character but 2 bytes.
  auto use = connection.statement(
      "SELECT schema_version,generation,length(CAST(document AS BLOB)),length(custody_blob) FROM "
      "bw_native_profile WHERE id=1 AND typeof(schema_version)='integer' AND typeof(generation)='integer' AND "
      "typeof(document)='text' AND typeof(custody_blob)='blob'");
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  RowShape shape;
  auto version = use->u32_column(0);
  if (!version) return Err{version.error()};
  auto generation = use->count_column(1);
  if (!generation) return Err{generation.error()};
  auto document = use->count_column(2);
  if (!document) return Err{document.error()};
  auto custody = use->count_column(3);
  if (!custody) return Err{custody.error()};
  return RowShape{*version, *generation, *document, *custody};
}

ProfileStatus check_row_shape(const RowShape& shape) {
  // Tested before the sizes and the generation, so an earlier profile is sent to the cutover even
  // if it would not meet the limits below.
  if (shape.schema_version == 1) return profile_error(ProfileErrorKind::CutoverRequired);
  if (shape.schema_version != 2) return corrupt();
  if (shape.custody_bytes < kMinCustodyBlobBytes || shape.custody_bytes > kMaxCustodyBlobBytes) return corrupt();
  // The limit itself is already refused, while the byte limits for the blob and the document
  // include both ends.
  if (shape.generation >= kGenerationLimit) return corrupt();
  if (shape.document_bytes < kMinProfileDocumentBytes || shape.document_bytes > kMaxProfileDocumentBytes) {
    return corrupt();
  }
  return Ok<ProfileError>();
}

// Steps 1 to 9: the row and its document, identity compared.
ProfileResult<ProfileSnapshot> load_profile_row(SqliteConnection& connection, const IdentityBinding& expected) {
  auto schema = verify_customer_schema(connection, true);
  if (!schema) return Err{schema.error()};
  if (auto single = require_single_row(connection); !single) return Err{single.error()};
  auto shape = read_row_shape(connection);
  if (!shape) return Err{shape.error()};
  if (auto checked = check_row_shape(*shape); !checked) return Err{checked.error()};

  auto row = read_profile_document_row(connection);
  if (!row) return Err{row.error()};
  // read_row_shape has just found this row, so its absence now is reported as a database failure
  // and not as a verdict on the stored data.
  if (!*row) return profile_error(ProfileErrorKind::Database);
  // Any parse failure becomes Corrupt, whereas a failed validation passes on its own error kind.
  auto document = parse_profile_document((*row)->document);
  if (!document) return corrupt();
  if (auto valid = validate_profile_document(*document); !valid) return Err{valid.error()};
  // Byte for byte: a key spelled another way is another binding.
  if (document->identity.installation_id != expected.installation_id ||
      document->identity.public_key_b64 != expected.public_key_b64) {
    return profile_error(ProfileErrorKind::Binding);
  }
  ProfileSnapshot snapshot;
  // The generation is taken from the row's column, the same one update_profile_row compares, and
  // not from the document.
  snapshot.generation = shape->generation;
  snapshot.document = std::move(*document);
  snapshot.custody_blob = std::move((*row)->custody_blob);
  return snapshot;
}

// Writes the length as 8 bytes, highest first, then the bytes; 300 becomes six zero bytes, 01 and
// 2c. The prefix keeps field borders distinct, so "ab","c" and "a","bc" give different input to
// the digest.
void append_field(std::string& out, std::string_view bytes) {
  std::uint64_t length = bytes.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xffU));
  out.append(bytes);
}

}  // namespace

ProfileResult<ProfileState> load_verified_profile(SqliteConnection& connection, const IdentityBinding& expected,
                                                  const ProfileLoadChecks& checks) {
  auto loaded = load_profile_row(connection, expected);
  if (!loaded) return Err{loaded.error()};
  ProfileState state{std::move(*loaded), {}};
  // A reference into state, so each assignment below lands in the value returned at the end.
  ProfileSnapshot& snapshot = state.snapshot;
  // The document's validation already derived this verifier once; the
  // checks below verify every signed row with it.
  auto verifier = load_installation_verifier(snapshot.document.identity);
  if (!verifier) return Err{verifier.error()};

  // Every check gets the snapshot as filled so far: the context check can already see the
  // controller operations, and the price journal the rental extensions. Moving a check changes
  // what it can see.
  auto controller = checks.controller_operations(connection, snapshot, *verifier);
  if (!controller) return Err{controller.error()};
  snapshot.controller_operations = std::move(*controller);
  auto context = checks.context_pending(connection, snapshot, *verifier);
  if (!context) return Err{context.error()};
  snapshot.context_pending = std::move(*context);
  // Yields a verdict and no data, like the pricing and native table checks; an error still stops
  // the load.
  if (auto economics = checks.economics_journal(connection, snapshot, *verifier); !economics) {
    return Err{economics.error()};
  }
  if (auto pricing = checks.pricing_rows(connection, snapshot, *verifier); !pricing) return Err{pricing.error()};
  auto extensions = checks.rental_extensions(connection, snapshot, *verifier);
  if (!extensions) return Err{extensions.error()};
  snapshot.rental_extensions = std::move(*extensions);
  auto executions = checks.price_journal(connection, snapshot, *verifier);
  if (!executions) return Err{executions.error()};
  state.executions = std::move(*executions);
  if (auto native = checks.native_tables(connection, snapshot, *verifier); !native) return Err{native.error()};
  return state;
}

// Runs the full load with every check and drops only the executions, so it costs as much as
// load_verified_profile.
ProfileResult<ProfileSnapshot> load_verified_profile_snapshot(SqliteConnection& connection,
                                                              const IdentityBinding& expected,
                                                              const ProfileLoadChecks& checks) {
  auto state = load_verified_profile(connection, expected, checks);
  if (!state) return Err{state.error()};
  return std::move(state->snapshot);
}

ProfileStatus update_profile_row(SqliteConnection& connection, const ProfileSnapshot& snapshot,
                                 std::uint64_t expected_generation) {
  // The same bounds as check_row_shape, so a blob that the next load would refuse is not written.
  if (snapshot.custody_blob.size() < kMinCustodyBlobBytes || snapshot.custody_blob.size() > kMaxCustodyBlobBytes) {
    return corrupt();
  }
  auto text = serialize_profile_document(snapshot.document);
  if (!text) return Err{text.error()};
  if (!is_valid_utf8(*text)) return corrupt();
  // Generation works as a compare-and-set. With expected_generation 7 and a snapshot at 8, a row
  // at 7 becomes 8; if another writer has already moved it to 8, no row matches and nothing is
  // overwritten.
  auto use = connection.statement(
      "UPDATE bw_native_profile SET generation=?1,document=?2,custody_blob=?3 WHERE id=1 AND schema_version=2 AND "
      "generation=?4");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, static_cast<std::int64_t>(snapshot.generation)); !bound) return bound;
  if (auto bound = use->bind(2, std::string_view(*text)); !bound) return bound;
  if (auto bound = use->bind_blob(3, snapshot.custody_blob); !bound) return bound;
  if (auto bound = use->bind(4, static_cast<std::int64_t>(expected_generation)); !bound) return bound;
  if (auto ran = use->run(); !ran) return ran;
  // Zero changed rows can mean a missing row, another schema version or another generation; all of
  // them are reported as Conflict.
  if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

// Compares generation, custody blob and document only; the pending operations and rental
// extensions in a snapshot play no part. The cheap fields come first, so snapshots that differ
// there are never serialized.
ProfileResult<bool> profile_snapshots_equal(const ProfileSnapshot& a, const ProfileSnapshot& b) {
  if (a.generation != b.generation || a.custody_blob != b.custody_blob) return false;
  // Documents are equal when their serialized texts are. A document that cannot be serialized
  // gives an error and not false.
  auto first = serialize_profile_document(a.document);
  if (!first) return Err{first.error()};
  auto second = serialize_profile_document(b.document);
  if (!second) return Err{second.error()};
  return *first == *second;
}

std::array<std::uint8_t, 32> retained_account_session_digest(const RetainedAccountSession& session) {
  // The tag and its terminating zero byte, 49 bytes in all.
  std::string bytes("velmorant:brackenway:retained-account-session:v1");
  // The string constructor stops at the literal's terminating zero, so that byte has to be added
  // by hand.
  bytes.push_back('\0');
  append_field(bytes, session.account_id);
  append_field(bytes, session.startup_nonce);
  append_field(bytes, session.session_id);
  // The epoch becomes 8 bytes, highest first, and then gets a length prefix like the texts, 16
  // bytes in all. Field order and widths are part of the digest, so changing either gives other
  // values for the same session.
  std::string epoch;
  for (int shift = 56; shift >= 0; shift -= 8) {
    epoch.push_back(static_cast<char>((session.activation_epoch >> shift) & 0xffU));
  }
  append_field(bytes, epoch);
  return sha256(bytes);
}

}  // namespace bw
