#include "profile/migration/cutover/cutover_source_from_backup.h"

#include <memory>
#include <utility>
#include <variant>

#include "profile/backup/backup_errors.h"
#include "profile/backup/layout_entry.h"

namespace bw {
namespace {

// A second descriptor on a file the backup holds, proven to be that file.
// Never used for a database file, whose other descriptors must not close.
StorageResult<BoundFile> reopen_same(const BoundFile& held) {
  BW_TRY_AS(storage_error, auto file, open_file_shared_read(held.path()));
  if (file.volume_serial() != held.volume_serial() || file.file_index() != held.file_index()) return storage_changed();
  return file;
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
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(backup.root_parent));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(backup.root));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(backup.main.copy));
  BW_TRY_STATUS_AS(storage_error_of, recheck_auxiliary_file_set(backup.auxiliary));
  // The payload sources are the cutover's own entries, rechecked with the
  // source (the selector it publishes is added to them); here the copies.
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(backup.payloads.payloads));
  for (PayloadArtifact& artifact : backup.payloads.artifacts) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_file(artifact.file));
  }
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(backup.manifest));
  return Ok<StorageError>();
}

}  // namespace

StorageResult<CutoverSource> cutover_source_from_backup(PermittedBackup backup, const UserProtection& protection) {
  if (!backup.usable) return storage_changed();
  CustomerDatabase store = std::move(backup.source);
  auto held = std::make_shared<PermittedBackup>(std::move(backup));
  BW_TRY_AS(storage_error, auto folder, bind_directory_path(held->root.final_path()));
  if (!same_file_binding(folder.binding(), held->root.binding())) return storage_changed();
  BW_TRY(auto manifest, reopen_same(held->manifest));

  CutoverBackup source{std::move(folder),
                       {},
                       recorded_selector(held->payloads),
                       held->payloads.sources.installation,
                       std::move(manifest),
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
      BW_TRY(auto file, reopen_same(*payload.binding.file));
      entry.file = std::move(file);
    }
    source.payloads.push_back(std::move(entry));
  }
  return CutoverSource{std::move(store), std::move(source)};
}

}  // namespace bw
