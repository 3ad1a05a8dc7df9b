#pragma once
// The small records that tie the data folder to one storage identity:
// layout.json (the layout record), the per-user layout value (the locator:
// the layout record and the binding of layout.json), the authority binding
// beside the nonce store, the import record in the application folder and
// the completion marker of a copy import.
//
// Every record is compact JSON with the members of each object in byte order
// of their names and `schema` the integer 1. The writers are deterministic:
// a record read and encoded again gives the bytes that were written, which
// is what lets layout.json be compared byte for byte with the layout that
// the locator carries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/storage_refusal.h"
#include "core/json/json.h"
#include "platform/files/file_binding.h"

namespace bw {

// Every record file, and the layout value, is read with this limit.
inline constexpr std::size_t kStorageRecordLimit = 16384;
inline constexpr std::size_t kLayoutDirectoryCount = 6;

inline constexpr std::string_view kImportRecordKind = "legacy_copy_import";
inline constexpr std::string_view kImportCompleteKind = "legacy_copy_import_complete";

// The verified layout held in memory.
struct LayoutMarker {
  std::string layout_bytes;                  // the layout object re-encoded; layout.json must equal it
  std::vector<std::uint8_t> document_bytes;  // the layout value exactly as read
  FileBinding marker;                        // layout.json
  std::vector<FileBinding> directories;      // authority, logs, journals, backups, updates, staging
  std::string storage_id;
  FileBinding canonical_root;
  FileBinding data_root;
};

struct ImportRecord {
  std::vector<std::uint8_t> bytes;  // the file as read
  std::string storage_id;
  FileBinding canonical_root;
  FileBinding source;
};

// 32 characters of 0-9 and a-f.
bool is_storage_id(std::string_view text);

// The six layout folder paths under `data_root`, in layout order; nothing
// for a data root that is not a safe absolute path.
std::optional<std::vector<std::string>> layout_directory_paths(std::string_view data_root);
// The same six relative to the data root ("updates/staging" last).
std::vector<std::string> layout_folder_names();

// The readers take the bytes over. Every refusal is NeedsRecovery.
RefusalResult<LayoutMarker> read_layout_marker(std::vector<std::uint8_t> bytes);
RefusalResult<ImportRecord> read_import_record(std::vector<std::uint8_t> bytes);

// The fingerprint of a completion marker that holds exactly its five members
// with the expected storage id and source; nothing otherwise.
std::optional<std::string> read_completion_marker(std::string_view bytes, std::string_view storage_id,
                                                  const FileBinding& source);

// The writers; nothing when a path cannot be written (not valid UTF-8).
std::optional<Json> layout_record_json(const FileBinding& canonical_root, const FileBinding& data_root,
                                       const std::vector<FileBinding>& directories, std::string_view storage_id);
std::optional<std::string> encode_storage_record(const Json& record);
std::optional<std::string> encode_locator(const Json& layout, const FileBinding& marker);
std::optional<Json> authority_binding_json(const FileBinding& database, std::string_view storage_id);
std::optional<std::string> encode_import_record(const FileBinding& canonical_root, const FileBinding& source,
                                                std::string_view storage_id);
std::optional<std::string> encode_completion_marker(const FileBinding& source, std::string_view fingerprint,
                                                    std::string_view storage_id);

}  // namespace bw
