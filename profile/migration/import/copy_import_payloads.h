#pragma once
// The pieces of a verified copy import that concern the copy as a whole:
// its fingerprint (the digest of a sorted description of the copy), the
// publication of its payload files under their profile names, the
// identities no published file may have, and the labels and places an
// import may publish to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/random.h"
#include "profile/backup/backup_payloads.h"
#include "profile/backup/permitted_backup.h"
#include "profile/migration/import/import_publication.h"

namespace bw {

inline constexpr std::string_view kCopyImportDomain = "Velmorant Brackenway verified profile copy import v1";

// 64 lowercase hex characters; the same copy always gives the same one.
StorageResult<std::string> build_copy_import_manifest(PermittedBackup& copy);

// Where the import publishes payload record `n` of `records`, and under
// which label; none for a record it leaves behind (absent, plaintext, or
// the selector of encrypted credentials, which the new profile does without:
// it finds its credentials.dpapi at the default place). Changed for a
// receipt whose source name is no receipt name.
struct ImportedPayloadTarget {
  std::string path;
  std::string label;
};
StorageResult<std::optional<ImportedPayloadTarget>> imported_payload_target(const std::vector<PayloadEntry>& records,
                                                                            std::size_t n,
                                                                            std::string_view profile_folder);

// Encrypted credentials become credentials.dpapi and the selector stays
// behind; plaintext credentials stay where they are and their selector is
// published. Receipts keep their names in shutdown-receipts.
StorageStatus materialize_imported_payloads(PayloadCopy& copy, std::string_view profile_folder,
                                            PublicationLedger& ledger, RandomSource& random);

// The role a published payload is registered and recorded under, one per
// file, as is_expected_import_artifact names them: a completed shutdown
// receipt carries the index of its payload entry.
std::string import_target_role(PayloadRole role, std::size_t entry_index);
// "journal_archive_000001" for the sealed journal segment 1.
std::string archive_segment_import_role(std::uint32_t number);

void collect_payload_file_bindings(const std::vector<PayloadEntry>& records, std::vector<FileIdentity>& out);

bool is_expected_import_artifact(std::string_view label, std::string_view path, std::string_view profile_folder,
                                 std::string_view nonce_store_path);

}  // namespace bw
