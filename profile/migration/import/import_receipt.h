#pragma once
// The record that seals a copy import's publication:
// journals/profile-import-materialization.json beside the profile folder,
// naming every published file by role and binding under the import's source
// fingerprint. Written once; an identical existing record counts as written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "profile/migration/import/import_publication.h"
#include "profile/migration/import/import_records.h"

namespace bw {

inline constexpr std::string_view kImportReceiptKind = "legacy_copy_import_materialization";
inline constexpr std::string_view kImportReceiptName = "profile-import-materialization.json";
inline constexpr std::size_t kMaxImportTargets = 512;

struct ImportReceipt {
  std::uint32_t schema = 1;
  std::string kind{kImportReceiptKind};
  std::string source_fingerprint;
  std::vector<ImportTargetBinding> targets;
};

// The data root's journals folder joined with the record name.
StorageResult<std::string> materialization_record_path(std::string_view profile_folder);
StorageResult<std::string> write_import_receipt(const ImportReceipt& receipt);
// Exactly the four members and, in each target, role and binding, of their
// types; nothing otherwise. The record's own rules (schema, kind, distinct
// roles and files) are read_import_materialization's.
std::optional<ImportReceipt> read_import_receipt(std::string_view bytes);
StorageStatus write_import_materialization(std::string_view profile_folder, std::string_view source_fingerprint,
                                           PublicationLedger& ledger);

struct ReadImportReceipt {
  ImportReceipt receipt;
  BoundFile record;
};
StorageResult<ReadImportReceipt> read_import_materialization(std::string_view profile_folder,
                                                             std::string_view expected_fingerprint);

}  // namespace bw
