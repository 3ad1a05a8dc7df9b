#include "profile/migration/cutover/cutover_source_from_backup.h"

#include <memory>
#include <utility>
#include <variant>

#include "profile/backup/backup_errors.h"
#include "profile/backup/layout_entry.h"

namespace bw {
namespace {

Err<StorageError> changed() { return storage_error(StorageErrorKind::Changed); }

// A second descriptor on a file the backup holds, proven to be that file.
// Never used for a database file, whose other descriptors must not close.
StorageResult<BoundFile> reopen_same(const BoundFile& held) {
  auto file = open_file_shared_read(held.path());
  if (!file) return storage_error(file.error());
  if (file->volume_serial() != held.volume_serial() || file->file_index() != held.file_index()) return changed();
  return std::move(*file);
}

// What the manifest records of credential-location.json; none (which the
// preparation refuses) when the record is missing or of another kind.
std::optional<RecordedSelector> recorded_selector(const PayloadCopy& copy) {
  auto entry = find_layout_entry(copy.entries);
  if (!entry) return std::nullopt;
  if (!*entry) return RecordedSelector{};
  return RecordedSelector{true, (*entry)->binding, (*entry)->sha256};
}

StorageStatus recheck_backup(PermittedBackup& backup) {
  if (auto parent = recheck_bound_directory(backup.root_parent); !parent) return storage_error(parent.error());
  if (auto root = recheck_bound_directory(backup.root); !root) return storage_error(root.error());
  if (auto main = recheck_bound_file(backup.main.copy); !main) return storage_error(main.error());
  if (auto auxiliary = recheck_auxiliary_file_set(backup.auxiliary); !auxiliary) {
    return Err{storage_error_of(auxiliary.error())};
  }
  // The payload sources are the cutover's own entries, rechecked with the
  // source (the selector it publishes is added to them); here the copies.
  if (auto folder = recheck_bound_directory(backup.payloads.payloads); !folder) return storage_error(folder.error());
  for (PayloadArtifact& artifact : backup.payloads.artifacts) {
    if (auto copy = recheck_bound_file(artifact.file); !copy) return storage_error(copy.error());
  }
  if (auto manifest = recheck_bound_file(backup.manifest); !manifest) return storage_error(manifest.error());
  return Ok<StorageError>();
}

}  // namespace

StorageResult<CutoverSource> cutover_source_from_backup(PermittedBackup backup, const UserProtection& protection) {
  if (!backup.usable) return changed();
  CustomerDatabase store = std::move(backup.source);
  auto held = std::make_shared<PermittedBackup>(std::move(backup));
  auto folder = bind_directory_path(held->root.final_path());
  if (!folder) return storage_error(folder.error());
  if (!same_file_binding(folder->binding(), held->root.binding())) return changed();
  auto manifest = reopen_same(held->manifest);
  if (!manifest) return Err{manifest.error()};

  CutoverBackup source{std::move(*folder),
                       {},
                       recorded_selector(held->payloads),
                       held->payloads.sources.installation,
                       std::move(*manifest),
                       held->manifest_sha256,
                       held->attempt_id,
                       &protection,
                       false,
                       true,
                       [held] { return recheck_backup(*held); }};
  for (const PayloadSource& payload : held->payloads.sources.sources) {
    CutoverPayload entry{payload.binding.role, payload.binding.path, std::nullopt,
                         payload.plaintext ? CredentialProtection::Plaintext : CredentialProtection::Dpapi};
    if (payload.binding.file) {
      auto file = reopen_same(*payload.binding.file);
      if (!file) return Err{file.error()};
      entry.file = std::move(*file);
    }
    source.payloads.push_back(std::move(entry));
  }
  return CutoverSource{std::move(store), std::move(source)};
}

}  // namespace bw
