/*
 * Takes the snapshot a copy import starts from, by making a new destination folder and copying the
 * earlier profile's working set into a subfolder of it. snapshot_copy_import_source checks the
 * request, binds the source and the destination's parent, and refuses overlapping paths before it
 * creates anything. copy_into_snapshot_folder then does the copy under the byte budget and
 * deadline. If it fails, the new folder is removed; on success the returned store carries the note
 * of it.
 */
#include "profile/migration/import/copy_import_snapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/files/bound_directory.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// The ASCII ranges are spelled out, so the locale has no influence, as it would with isalnum.
bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

// `path` is `folder` or lies below it, compared by components.
bool snapshot_path_in_folder(std::string_view path, std::string_view folder) {
  const PathComponents p = split_path(path);
  const PathComponents f = split_path(folder);
  // With the folder /a/b, /a/b/c is inside, /a/bc is not because bc differs from b as a whole
  // name, and /a is too short to be.
  if (p.names.size() < f.names.size()) return false;
  for (std::size_t i = 0; i < f.names.size(); ++i) {
    if (p.names[i] != f.names[i]) return false;
  }
  return true;
}

StorageResult<CopiedProfileStore> copy_into_snapshot_folder(const std::string& destination,
                                                            const BoundDirectory& source, BoundDirectory& bound_parent,
                                                            std::uint64_t byte_budget,
                                                            const OperationDeadline& deadline) {
  BW_TRY_AS(storage_error, auto bound_destination, bind_directory_path(destination));
  BW_TRY_AS(storage_error, auto working, join_child_name(bound_destination.final_path(), kWorkingSetFolderName));
  BW_TRY(auto store, copy_working_set(source.final_path(), working, byte_budget, deadline));
  // The copy can take long, so both folders are checked again after it; a mismatch turns a
  // finished copy into a failure, and the caller removes the folder.
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(bound_destination));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(bound_parent));
  return store;
}

}  // namespace

StorageResult<CopiedProfileStore> snapshot_copy_import_source(const CopyImportRequest& request,
                                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                                              const Clock* clock) {
  if (!valid_request_id(request.request_id) || request.byte_budget == 0 ||
      request.byte_budget > kMaxCopyBudgetBytes || request.time_budget_ms == 0 ||
      request.time_budget_ms > kMaxCopyTimeBudgetMs) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  const Clock& time = clock != nullptr ? *clock : system_clock();
  // An absolute point on the monotonic clock: the time spent binding folders counts against the
  // same budget as the copy.
  const OperationDeadline deadline{std::move(cancel),
                                   time.monotonic() + std::chrono::milliseconds(request.time_budget_ms), clock};

  BW_TRY_AS(storage_error, auto source, bind_directory_path(request.source_folder));
  auto parent = parent_path(request.destination_folder);
  auto name = last_path_name(request.destination_folder);
  if (!parent || !name) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_AS(storage_error, auto bound_parent, bind_directory_path(*parent));
  // Joined to the parent's final path, so the overlap test below sees where the folder will really
  // be, not the requested spelling.
  auto destination = join_child_name(bound_parent.final_path(), *name);
  if (!destination) return storage_error(StorageErrorKind::InvalidRequest);
  if (snapshot_path_in_folder(*destination, source.final_path()) ||
      snapshot_path_in_folder(*destination, source.requested_path())) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  // The last stop before anything is created; a cancel seen here leaves nothing to remove.
  BW_TRY_STATUS(check_deadline_or_cancel(deadline));

  // mkdir fails on an existing entry, so the folder removed after a failed copy is one this call
  // made.
  if (::mkdir(destination->c_str(), 0700) != 0) return storage_write_failure(errno);
  auto made = note_made_entry(*destination);
  if (!made) return storage_error(StorageErrorKind::Io);
  auto store = copy_into_snapshot_folder(*destination, source, bound_parent, request.byte_budget, deadline);
  if (!store) {
    // Nothing of a failed snapshot is used again: the next try takes its own.
    (void)remove_made_folder(*made);
    return store;
  }
  store->note_made_destination(std::move(made).value());
  return store;
}

}  // namespace bw
