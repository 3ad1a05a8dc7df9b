/*
 * Puts a copied customer database into a profile folder as a new file and proves that the name
 * there leads to a file separate from its sources. Publication checks the paths, rechecks the
 * store, binds the folders, writes a temporary file from the held copy, compares length and
 * digest, renames it, and then runs the same target check that callers can repeat later. The
 * store's open files are the shared ground: their pairs of volume serial and file index form the
 * list a published file may not match.
 */
#include "profile/copy_import/copy_import_publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/unique_fd.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/streaming_sha256.h"

namespace bw {
namespace {

// Lies in the same folder as the final name, so the later rename stays within one directory and
// readers of the final name see no half-written file.
constexpr std::string_view kPublishingName = "customer.sqlite3.publishing";

// Compares whole path names, not characters: `/a/bc` is not inside `/a/b`, while `/a/b` counts as
// inside itself.
bool inside(std::string_view path, std::string_view folder) {
  const PathComponents p = split_path(path);
  const PathComponents f = split_path(folder);
  if (p.names.size() < f.names.size()) return false;
  for (std::size_t i = 0; i < f.names.size(); ++i) {
    if (p.names[i] != f.names[i]) return false;
  }
  return true;
}

// Hard links to one file share both numbers, so a second name for a source is recognised where a
// path comparison would miss it.
bool same_identity(const FileBinding& a, std::uint32_t volume_serial, std::uint64_t file_index) {
  return a.volume_serial == volume_serial && a.file_index == file_index;
}

bool is_source_file(const std::vector<FileBinding>& sources, std::uint32_t volume_serial, std::uint64_t file_index) {
  for (const FileBinding& source : sources) {
    if (same_identity(source, volume_serial, file_index)) return true;
  }
  return false;
}

// SHA-256 of the file held as `file`, read through its descriptor from the
// start: the copy's database is never opened by name beside the connection
// that locks it.
StorageResult<std::string> held_file_digest(const BoundFile& file, std::uint64_t limit) {
  StreamingSha256 hash;
  std::vector<std::uint8_t> buffer(kCopyStepBytes);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(file.handle(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return storage_error(StorageErrorKind::Io);
    }
    if (n == 0) break;
    offset += static_cast<std::uint64_t>(n);
    // Checked on the running total before the step is hashed: exactly `limit` bytes pass, one more
    // means Changed.
    if (offset > limit) return storage_error(StorageErrorKind::Changed);
    if (!hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) {
      return storage_error(StorageErrorKind::Io);
    }
  }
  auto hex = hash.finish_hex();
  if (!hex) return storage_error(StorageErrorKind::Io);
  return std::move(*hex);
}

}  // namespace

std::vector<FileBinding> collect_source_bindings(CopiedProfileStore& store) {
  std::vector<FileBinding> bindings;
  bindings.push_back(file_binding_of(store.database().file()));
  CopyWorkingSet& set = store.working_set();
  bindings.push_back(file_binding_of(set.source));
  for (const SideFileEntry& side : set.side_files) {
    if (side.file) bindings.push_back(file_binding_of(*side.file));
  }
  // The copy is listed too, so a published file must be a fresh one and not a hard link to the
  // copy.
  bindings.push_back(file_binding_of(set.copy));
  return bindings;
}

StorageResult<PublishedCopy> publish_copy_import(CopiedProfileStore& store, std::string_view profile_path,
                                                 std::string_view nonce_store_path) {
  const std::string profile(profile_path);
  auto parent = parent_path(profile);
  auto name = last_path_name(profile);
  if (!is_safe_absolute_path(profile) || !is_safe_absolute_path(nonce_store_path) || !parent || !name ||
      *name != kPublishedProfileFolder) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  // For example, `/data/profile` goes with `/data/authority/provider-nonce.sqlite3` and no other
  // nonce path.
  auto authority = join_child_name(*parent, kAuthorityFolder);
  auto nonce_path = authority ? join_child_name(*authority, kNonceStoreName) : authority;
  if (!nonce_path || !paths_equal_by_components(*nonce_path, nonce_store_path)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  const std::string& source_folder = store.database().directory().final_path();
  if (inside(profile, source_folder) || inside(nonce_store_path, source_folder)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  // Runs before the first change on disk, so a store that no longer matches leaves nothing behind.
  if (auto rechecked = recheck_copied_store(store); !rechecked) return Err{rechecked.error()};

  auto data = bind_directory_path(*parent);
  if (!data) return storage_error(data.error());
  // The folder may already exist. lstat does not follow links, so a symbolic link called `profile`
  // is Io even when it leads to a directory.
  if (::mkdir(profile.c_str(), 0700) != 0) {
    struct stat info {};
    if (errno != EEXIST || ::lstat(profile.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return storage_error(StorageErrorKind::Io);
    }
  }
  auto folder = bind_directory_path(profile);
  if (!folder) return storage_error(folder.error());
  // Changed when the bound folder's final path is not the one asked for; the names below are built
  // from that final path.
  if (!paths_equal_by_components(folder->final_path(), profile)) return storage_error(StorageErrorKind::Changed);
  if (!parent_path(*nonce_path) || ::access(authority->c_str(), F_OK) != 0) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  auto authority_folder = bind_directory_path(*authority);
  if (!authority_folder) return storage_error(authority_folder.error());

  const std::vector<FileBinding> sources = collect_source_bindings(store);
  auto target = join_child_name(folder->final_path(), kCustomerDatabaseName);
  if (!target) return storage_error(target.error());
  // An existing target is never written or replaced; a link to a source
  // file would otherwise make the source itself the published profile.
  if (struct stat info {}; ::lstat(target->c_str(), &info) == 0 || errno != ENOENT) {
    return storage_error(StorageErrorKind::Changed);
  }

  auto temporary_path = join_child_name(folder->final_path(), kPublishingName);
  if (!temporary_path) return storage_error(temporary_path.error());
  // A leftover of an earlier attempt is not ours to remove.
  if (struct stat info {}; ::lstat(temporary_path->c_str(), &info) == 0 || errno != ENOENT) {
    return storage_error(StorageErrorKind::Changed);
  }
  // Publication waits for nothing the user could cancel: a bound of its
  // own size and no deadline.
  const CopyControl unbounded{nullptr, MonoInstant::max(), nullptr};
  auto written = copy_held_file_bounded(store.working_set().copy, *temporary_path, kMaxCopyBudgetBytes, unbounded);
  if (!written) return Err{written.error()};
  auto expected = held_file_digest(store.working_set().copy, kMaxCopyBudgetBytes);
  if (!expected) return Err{expected.error()};
  // This digest comes from the temporary file by name, the expected one from the held copy, so a
  // short or altered write shows before the final name exists.
  auto read_back = hash_backup_file_bounded(*temporary_path, kMaxCopyBudgetBytes, unbounded);
  if (!read_back) return Err{read_back.error()};
  if (read_back->sha256 != *expected || read_back->bytes != *written) return storage_error(StorageErrorKind::Changed);
  auto temporary = open_file_shared_read(*temporary_path);
  if (!temporary) return storage_error(temporary.error());
  // Between the earlier look and this rename another file can take the target name; AlreadyExists
  // then becomes Changed, the same answer the earlier look gives.
  if (auto renamed = rename_by_handle(temporary->handle(), *target); !renamed) {
    return storage_error(renamed.error() == PlatformError::AlreadyExists ? StorageErrorKind::Changed
                                                                         : StorageErrorKind::Io);
  }
  auto published = open_file_shared_read(*target);
  if (!published) return storage_error(published.error());
  if (is_source_file(sources, published->volume_serial(), published->file_index())) {
    return storage_error(StorageErrorKind::Changed);
  }
  PublishedCopy result{std::move(*published), std::move(*expected)};

  // The folders were bound before the writing; a recheck here catches one that was swapped
  // meanwhile and so changed where the paths lead.
  for (BoundDirectory* bound : {&*data, &*folder, &*authority_folder}) {
    if (auto rechecked = recheck_bound_directory(*bound); !rechecked) return storage_error(rechecked.error());
  }
  // The rename is not undone if this fails, and a repeated call then finds the target present and
  // answers Changed.
  if (auto checked = check_published_copy(store, result, profile); !checked) return Err{checked.error()};
  return result;
}

StorageStatus check_published_copy(CopiedProfileStore& store, PublishedCopy& published,
                                   std::string_view profile_path) {
  if (auto rechecked = recheck_copied_store(store); !rechecked) return rechecked;
  auto target = join_child_name(profile_path, kCustomerDatabaseName);
  if (!target) return storage_error(target.error());
  // The name must still name the published file, looked at without opening
  // and closing anything of the profile.
  UniqueFd named(::open(target->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  // O_PATH with O_NOFOLLOW opens a symbolic link itself, so a link put at the name yields its own
  // identity and fails the comparison below. A missing name fails here.
  if (named.get() < 0) return storage_error(StorageErrorKind::Changed);
  auto identity = read_any_handle_identity(named.get());
  if (!identity) return storage_error(identity.error());
  if (auto rechecked = recheck_bound_file(published.database); !rechecked) {
    return storage_error(StorageErrorKind::Changed);
  }
  if (identity->volume_serial != published.database.volume_serial() ||
      identity->file_index != published.database.file_index()) {
    return storage_error(StorageErrorKind::Changed);
  }
  // The list is built again from the store on each call, so callers need not keep one from the
  // publication.
  if (is_source_file(collect_source_bindings(store), identity->volume_serial, identity->file_index)) {
    return storage_error(StorageErrorKind::Changed);
  }
  return Ok<StorageError>();
}

}  // namespace bw
