#pragma once
// The manifest of a permitted backup: the backup's own account of what it
// copied, from where, under which bounds and restrictions. Written once,
// last, as the only commit point of the backup folder.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/sha.h"
#include "platform/files/file_binding.h"
#include "profile/backup/inventory_record.h"
#include "profile/backup/inventory_scan.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/errors/storage_error.h"
#include "profile/store/files/payload_file_binding.h"

namespace bw {

inline constexpr std::string_view kBackupContract = "BW-NATIVE-PROFILE-20261021-01-A4";
inline constexpr std::string_view kBackupPurpose = "native_profile_cutover";
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kAuxiliaryDirectory = "databases";
inline constexpr std::string_view kPayloadDirectory = "payloads";
inline constexpr std::string_view kArchiveDirectory = "archives";
// Beside the backup folder, in the same parent: the store of sealed
// segments that one installation's backups share, named by this prefix and
// the first 16 hexadecimal digits of the installation id (two profiles'
// segments of one number differ).
inline constexpr std::string_view kSealedHistoryDirectoryPrefix = "sealed-history-";
inline constexpr std::array<std::string_view, 7> kBackupRestrictions = {
    "no_automatic_restore",
    "no_alert_queue_replay",
    "no_nonce_or_budget_regression",
    "selected_plaintext_reference_only",
    "unknown_content_not_copied_or_hashed",
    "unknown_reparse_targets_not_followed",
    "independent_store_snapshots_and_observation_windows_only",
};

// Which bound a backup Limit names (StorageError::detail).
namespace backup_bound {
inline constexpr std::uint8_t kDatabase = 1;
inline constexpr std::uint8_t kPayloads = 2;
inline constexpr std::uint8_t kAuxiliary = 3;
inline constexpr std::uint8_t kManifest = 5;
inline constexpr std::uint8_t kArchives = 6;
}  // namespace backup_bound

struct PreviousAttempt {
  std::string attempt_id;
  std::string manifest_sha256;
  friend bool operator==(const PreviousAttempt&, const PreviousAttempt&) = default;
};

struct ManifestBounds {
  std::uint64_t total_bytes = 1073741824;
  std::uint64_t database_bytes = 268435456;
  std::uint64_t manifest_bytes = 33554432;
  std::uint64_t preparation_ms = 180000;
  std::uint64_t per_store_ms = 30000;
  InventoryLimit inventory;
};

struct ObservationInterval {
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
};

struct DatabaseArtifactRecord {
  FileBinding source;
  FileBinding artifact;
  std::string name;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string source_journal;
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  bool integrity_verified = true;
  bool schema_verified = true;
};

struct AbsentObserved {
  std::string source;  // path where the file was looked for
  ObservationInterval interval;
};

struct StoreSnapshotCoverage {
  FileBinding source;
  FileBinding artifact;
  std::string name;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string source_journal;
  std::string artifact_journal;
  bool integrity_verified = true;
  bool schema_verified = true;
  ObservationInterval interval;
};

struct AuxiliaryEntry {
  AuxiliaryStoreRole role = AuxiliaryStoreRole::ProviderBudget;
  std::variant<AbsentObserved, StoreSnapshotCoverage> coverage;
};

struct PlaintextReferenceCoverage {
  FileBinding source;
  std::string selected_path;
  std::string protection = "plaintext";
  bool available = true;
  bool content_read = false;
  bool content_hashed = false;
  ObservationInterval interval;
};

struct OpaqueCopyCoverage {
  FileBinding source;
  FileBinding artifact;
  std::string name;
  std::uint64_t bytes = 0;
  std::string sha256;
  bool verified = true;
  ObservationInterval interval;
  // Every copy is read whole by the backup that names it. Earlier trees
  // wrote "vouched_by_note": true on a store's copy taken on the store's
  // note instead; such manifests are still read, but none is written.
};

struct PayloadEntry {
  PayloadRole role = PayloadRole::Selector;
  std::variant<AbsentObserved, PlaintextReferenceCoverage, OpaqueCopyCoverage> coverage;
};

// A sealed journal segment copied byte for byte into the backup's archives
// folder, its copy read back and compared: the members of an opaque copy.
using ArchiveSegmentCopyRecord = OpaqueCopyCoverage;

struct SqliteComponent {
  std::string path;
  std::optional<FileMetadataRecord> metadata;
  std::uint64_t observed_unix_ms = 0;
  std::optional<std::string> database_artifact;
  bool independent_restore_allowed = false;
};

struct BackupManifest {
  std::uint32_t schema = 1;
  std::string contract{kBackupContract};
  std::string attempt_id;
  std::string purpose{kBackupPurpose};
  std::optional<PreviousAttempt> previous_attempt;
  bool complete_permitted_recovery_set = true;
  bool cross_store_atomic = false;
  FileBinding profile;
  FileBinding database;
  IdentityBinding installation;
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  ManifestBounds bounds;
  DatabaseArtifactRecord main;
  std::string auxiliary_directory{kAuxiliaryDirectory};
  std::vector<AuxiliaryEntry> auxiliary;
  std::string payload_directory{kPayloadDirectory};
  std::vector<PayloadEntry> payloads;
  // Oldest first. Written only when there is one, so that the manifest of a
  // profile without segments is the one older readers know.
  std::vector<ArchiveSegmentCopyRecord> archive_segments;
  // Not empty: the segments sit in the sealed-history store of this name
  // beside the backup folder, written as "sealed_history_directory" and
  // "sealed_history_segments" in place of the archive members.
  std::string sealed_history_directory;
  BackupInventory inventory_before;
  BackupInventory inventory_after;
  InventoryChangeLists inventory_changes;
  std::vector<SqliteComponent> sqlite_components;
  std::vector<std::string> restrictions{kBackupRestrictions.begin(), kBackupRestrictions.end()};
};

// The compact JSON text, at most `limit` bytes. Past the limit: Limit
// (manifest bound, needed limit + 1 held at the largest value, allowed
// limit), nothing returned; a text that is not UTF-8: Encoding.
StorageResult<std::string> serialize_backup_manifest(const BackupManifest& manifest, std::uint64_t limit);

// The store folder's name for an installation, and whether a name is one.
std::string sealed_history_directory_name(const IdentityBinding& installation);
bool is_sealed_history_directory_name(std::string_view name);

// Exactly the seven restriction texts, byte for byte and in order.
bool is_permitted_restriction_list(const std::vector<std::string>& list);

}  // namespace bw
