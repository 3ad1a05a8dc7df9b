#pragma once
// The intent of one cutover attempt: cutover-intent.json in the attempt's
// permitted backup folder. It fixes everything the attempt is about before
// anything in the profile changes; its digest is what the selector
// completion, the commit and the bw_native_cutovers row bind to. Created
// once as a new file and never rewritten.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "platform/credentials/selector_record.h"
#include "platform/files/file_binding.h"
#include "profile/migration/cutover/cutover_files.h"
#include "profile/signed_records/identity_binding.h"

namespace bw {

inline constexpr std::string_view kCutoverIntentFileName = "cutover-intent.json";
inline constexpr std::uint64_t kMaxManifestBytes = 33554432;

struct BackupBinding {
  FileBinding manifest;  // manifest.json of the attempt's permitted backup
  std::string sha256;    // of the manifest's whole content
  std::uint64_t bytes = 0;
  std::string attempt;
};

enum class CutoverModeKind : std::uint8_t { AdoptLegacy, SchemaV2, Recutover };

struct CutoverMode {
  CutoverModeKind kind = CutoverModeKind::AdoptLegacy;
  std::uint64_t expected_generation = 0;  // not written for AdoptLegacy
};

// "adopt_legacy", "schema_v2", "recutover": also bw_native_cutovers.mode.
std::string_view cutover_mode_text(CutoverModeKind kind);
std::optional<CutoverModeKind> cutover_mode_from_text(std::string_view text);

struct OriginalSelector {
  bool existing = false;  // false: the folder had no credential-location.json
  FileBinding binding;    // existing only
  std::string sha256;     // existing only: of its content as the backup recorded it
};

struct CutoverSelection {
  FileBinding binding;  // the selected credential file of the backup's inventory
  CredentialProtection protection = CredentialProtection::Dpapi;
};

struct CutoverIntent {
  std::uint32_t schema = 1;
  std::string attempt;  // 32 of 0-9 a-f
  FileBinding profile;
  FileBinding database;
  IdentityBinding installation;
  BackupBinding backup;
  CutoverMode mode;
  std::uint64_t requested_at = 0;  // Unix seconds
  OriginalSelector original_selector;
  CutoverSelection selection;
  std::optional<SelectorRecord> publication;  // the selector this cutover publishes
  std::optional<std::string> publication_metadata_sha256;
};

// The compact text in member order; failures as take_cutover_text.
StorageResult<std::string> serialize_cutover_intent(const CutoverIntent& intent);

// Serialises and writes the new file with write_cutover_file; nothing is
// created when the text cannot be made.
StorageResult<DigestedFile> write_cutover_intent(std::string_view path, const CutoverIntent& intent);

// Shape, presence and types only: an object of the twelve members in any
// order (the last two may be missing or null) or an array of all twelve;
// nested records likewise, every unknown or repeated member refused. The
// value checks belong to the verification of a prepared cutover.
std::optional<CutoverIntent> parse_cutover_intent(std::string_view bytes);

}  // namespace bw
