#include "app/account/profile_tick_admission.h"

#include <algorithm>
#include <optional>
#include <string>

namespace bw {
namespace {

// Only fstat on the held descriptor and lstat on the path: nothing is
// opened, so no lock of the database file can be dropped.
class StampBuilder {
 public:
  explicit StampBuilder(HeldObjectMemo* memo) : memo_(memo) {}

  // `contents`: the size and times count too, else only the identities.
  // `inode` and `volume`: what the holder recorded of the descriptor.
  bool add(int fd, const std::string& path, bool contents, std::uint64_t inode, std::uint32_t volume) {
    std::optional<ObjectStamp> entry = memo_ != nullptr ? stamp_held_object(fd, path, contents, inode, volume, *memo_)
                                                        : stamp_held_object(fd, path, contents);
    if (!entry) return false;
    stamp_.entries.push_back(*entry);
    return true;
  }
  bool add(const BoundFile& file) {
    return add(file.handle(), file.path(), true, file.file_index(), file.volume_serial());
  }
  // The folder itself with its entries' times, and the identity of every
  // other held component of its path: a folder moved, replaced or
  // re-pointed anywhere on the way changes one of them, while a sibling
  // written elsewhere in a parent does not.
  // The folders share most of their paths (the store's folder is the
  // credential folder's, their parents are common): a component held with
  // the same path and identity as one already stamped is the same live
  // folder (the admission proved each held one live at its path), so it is
  // stamped once, with its entries' times wherever any folder needs them.
  bool add(const BoundDirectory& directory) {
    if (!directory.bound() || directory.components().empty()) return false;
    bool first = true;
    for (const BoundComponent& component : directory.components()) {
      if (!add_component(component, first)) return false;
      first = false;
    }
    return true;
  }

  ProfileAdmissionStamp& stamp() { return stamp_; }

 private:
  struct Seen {
    const BoundComponent* component;
    bool contents;
  };

  bool add_component(const BoundComponent& component, bool contents) {
    const auto same = [&component, contents](const Seen& seen) {
      return (seen.contents || !contents) && seen.component->file_index == component.file_index &&
             seen.component->volume_serial == component.volume_serial &&
             seen.component->final_path == component.final_path;
    };
    if (std::any_of(seen_.begin(), seen_.end(), same)) return true;
    seen_.push_back(Seen{&component, contents});
    return add(component.handle.get(), component.final_path, contents, component.file_index, component.volume_serial);
  }

  HeldObjectMemo* memo_;
  ProfileAdmissionStamp stamp_;
  std::vector<Seen> seen_;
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
                                                             const CredentialLayout* layout,
                                                             HeldObjectMemo* memo) {
  if (!store.trusted()) return std::nullopt;
  StampBuilder builder(memo);
  auto mark = read_connection_change_mark(store.connection());
  if (!mark) return std::nullopt;
  builder.stamp().connection = *mark;
  if (!builder.add(store.directory()) || !builder.add(store.file())) return std::nullopt;
  if (files != nullptr && !add_native_files(builder, *files)) return std::nullopt;
  if (layout != nullptr && !add_layout(builder, *layout)) return std::nullopt;
  return std::move(builder.stamp());
}

}  // namespace bw
