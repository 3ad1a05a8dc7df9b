#include "app/account/profile_tick_admission.h"

#include <sys/stat.h>

#include <string>

namespace bw {
namespace {

std::int64_t nanoseconds_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

// Only fstat on the held descriptor and lstat on the path: nothing is
// opened, so no lock of the database file can be dropped.
class StampBuilder {
 public:
  // `contents`: the size and times count too, else only the identities.
  bool add(int fd, const std::string& path, bool contents = true) {
    struct stat held {};
    if (fd < 0 || ::fstat(fd, &held) != 0) return false;
    HeldEntryStamp entry;
    entry.device = static_cast<std::uint64_t>(held.st_dev);
    entry.inode = static_cast<std::uint64_t>(held.st_ino);
    if (contents) {
      entry.links = static_cast<std::uint64_t>(held.st_nlink);
      entry.size = static_cast<std::int64_t>(held.st_size);
      entry.modified_ns = nanoseconds_of(held.st_mtim);
      entry.changed_ns = nanoseconds_of(held.st_ctim);
    }
    struct stat named {};
    if (!path.empty() && ::lstat(path.c_str(), &named) == 0) {
      entry.path_device = static_cast<std::uint64_t>(named.st_dev);
      entry.path_inode = static_cast<std::uint64_t>(named.st_ino);
    }
    stamp_.entries.push_back(entry);
    return true;
  }
  bool add(const BoundFile& file) { return add(file.handle(), file.path()); }
  // The folder itself with its entries' times, and the identity of every
  // other held component of its path: a folder moved, replaced or
  // re-pointed anywhere on the way changes one of them, while a sibling
  // written elsewhere in a parent does not.
  bool add(const BoundDirectory& directory) {
    if (!directory.bound() || directory.components().empty()) return false;
    bool first = true;
    for (const BoundComponent& component : directory.components()) {
      if (!add(component.handle.get(), component.final_path, first)) return false;
      first = false;
    }
    return true;
  }

  ProfileAdmissionStamp& stamp() { return stamp_; }

 private:
  ProfileAdmissionStamp stamp_;
};

bool add_selection(StampBuilder& builder, const CommittedSelection& selection) {
  return builder.add(selection.intent_file.file) && builder.add(selection.credential_folder) &&
         builder.add(selection.credential_file) && builder.add(selection.selector_file);
}

bool add_native_files(StampBuilder& builder, const NativeProfileFiles& files) {
  if (!builder.add(files.intent_file.file) || !builder.add(files.identity_file) ||
      !builder.add(files.identity_marker.file) || !builder.add(files.database_marker.file) ||
      !builder.add(files.completion_marker.file)) {
    return false;
  }
  return !files.selection || add_selection(builder, *files.selection);
}

bool add_layout(StampBuilder& builder, const CredentialLayout& layout) {
  if (!builder.add(layout.identity_file) || !builder.add(layout.credentials_file) ||
      !builder.add(layout.credentials_folder)) {
    return false;
  }
  return !layout.selector_file || builder.add(*layout.selector_file);
}

}  // namespace

std::optional<ProfileAdmissionStamp> stamp_profile_admission(CustomerDatabase& store,
                                                             const NativeProfileFiles* files,
                                                             const CredentialLayout* layout) {
  if (!store.trusted()) return std::nullopt;
  StampBuilder builder;
  auto mark = read_connection_change_mark(store.connection());
  if (!mark) return std::nullopt;
  builder.stamp().connection = *mark;
  if (!builder.add(store.directory()) || !builder.add(store.file())) return std::nullopt;
  if (files != nullptr && !add_native_files(builder, *files)) return std::nullopt;
  if (layout != nullptr && !add_layout(builder, *layout)) return std::nullopt;
  return std::move(builder.stamp());
}

}  // namespace bw
