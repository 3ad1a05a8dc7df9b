#pragma once
// The profile row's part of every profile load: the one bw_native_profile
// row, its column types and sizes, the document read and validated, and the
// document's identity compared with the installation the caller expects.
// The loads of the journals and the automation tables follow it. It reads
// only, on the caller's transaction.

#include <cstdint>
#include <vector>

#include "profile/documents/profile_document.h"
#include "profile/profile_error.h"

namespace bw {

class SqliteConnection;

inline constexpr std::size_t kMaxCustodyBlobBytes = 16'384;

template <class DocumentRecord>
struct StoredProfileRow {
  DocumentRecord document;
  std::uint64_t generation = 0;
  std::vector<std::uint8_t> custody_blob;
};

// A row of the current version. More or fewer than one row: Corrupt; the
// row id=1 with other column types: Database; a schema_version with an
// upgrade step (is_upgrade_source): CutoverRequired, another value than the
// current one: Corrupt; a custody blob of 0 or over 16,384 bytes, a
// generation of 2^53 or more or a document of 0 or over 49,152 bytes:
// Corrupt; an unreadable document: Corrupt; then validate_profile_document
// (its kind) and the identity, byte for byte in both texts (Binding).
ProfileResult<StoredProfileRow<Document>> load_profile_row(SqliteConnection& db, const IdentityBinding& expected);

// The same for the upgrade of a version 1 row: schema_version exactly 1
// (anything else Corrupt), the version 1 reader and validation.
ProfileResult<StoredProfileRow<DocumentV1>> load_profile_row_v1(SqliteConnection& db,
                                                                const IdentityBinding& expected);

}  // namespace bw
