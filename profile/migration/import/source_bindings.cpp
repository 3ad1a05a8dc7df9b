/*
 * Gathers the bindings of the files a copy import drew on into one flat list, then reduces them to
 * the identities a publication ledger holds as its sources. Nothing is opened or deduplicated
 * here; the held files and recorded bindings of the backup and working set are read as they stand.
 */
#include "profile/migration/import/source_bindings.h"

#include <variant>

#include "platform/files/bound_file.h"

namespace bw {

// The list is taken by value and handed back, so a caller moves its list in and must assign the
// result.
std::vector<FileBinding> export_store_bindings(const CopyWorkingSet* working_set, std::vector<FileBinding> list) {
  if (working_set == nullptr) return list;
  list.push_back(file_binding_of(working_set->source));
  for (const SideFileEntry& side : working_set->side_files) {
    if (side.file) list.push_back(file_binding_of(*side.file));
  }
  list.push_back(file_binding_of(working_set->copy));
  return list;
}

std::vector<FileBinding> collect_source_bindings(const PermittedBackup& backup, const CopyWorkingSet* working_set) {
  std::vector<FileBinding> list;
  list.push_back(file_binding_of(backup.source.file()));
  list.push_back(file_binding_of(backup.main.copy));
  list.push_back(file_binding_of(backup.manifest));
  list = export_store_bindings(working_set, std::move(list));
  for (const PayloadEntry& entry : backup.payloads.entries) {
    // Coverage holds one alternative at a time, so an entry adds at most one binding, and none for
    // other kinds of coverage.
    if (const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage)) list.push_back(copy->source);
    if (const auto* reference = std::get_if<PlaintextReferenceCoverage>(&entry.coverage)) {
      list.push_back(reference->source);
    }
  }
  for (const ArchiveSegmentCopyRecord& segment : backup.archives.records) {
    // Both ends of an archive segment copy count: the file read and the artifact made from it.
    list.push_back(segment.source);
    list.push_back(segment.artifact);
  }
  for (const StoreFileSet& set : backup.auxiliary.sets) {
    if (set.database) list.push_back(file_binding_of(*set.database));
    // Skips only this set's side files; its database, if present, is already listed.
    if (!set.side) continue;
    for (const StoreSideFile& side : set.side->sides) {
      if (side.file) list.push_back(file_binding_of(*side.file));
    }
  }
  return list;
}

std::vector<FileIdentity> source_identities_of(const std::vector<FileBinding>& bindings) {
  std::vector<FileIdentity> out;
  out.reserve(bindings.size());
  for (const FileBinding& binding : bindings) {
    out.push_back({binding.resolved_path, binding.file_index, binding.volume_serial});
  }
  return out;
}

}  // namespace bw
