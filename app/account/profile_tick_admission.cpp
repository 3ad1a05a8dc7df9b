#include "app/account/profile_tick_admission.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bw {
namespace {

// Only fstat on the held descriptors and lookups of their names: nothing is
// opened, so no lock of the database file can be dropped.
class StampBuilder {
 public:
  // Room for a profile's usual objects at once: the idle tick builds this
  // every 100 ms.
  StampBuilder() {
    objects_.reserve(32);
    seen_.reserve(32);
  }

  // `contents`: the size and times count too, else only the identities.
  // `inode` and `volume`: what the holder recorded of the descriptor.
  void add(int fd, const std::string& path, bool contents, std::uint64_t inode, std::uint32_t volume) {
    objects_.push_back(HeldObject{fd, path, contents, inode, volume});
  }
  void add(const BoundFile& file) { add(file.handle(), file.path(), true, file.file_index(), file.volume_serial()); }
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
      add_component(component, first);
      first = false;
    }
    return true;
  }

  const std::vector<HeldObject>& objects() const { return objects_; }

 private:
  struct Seen {
    const BoundComponent* component;
    bool contents;
  };

  void add_component(const BoundComponent& component, bool contents) {
    const auto same = [&component, contents](const Seen& seen) {
      return (seen.contents || !contents) && seen.component->file_index == component.file_index &&
             seen.component->volume_serial == component.volume_serial &&
             seen.component->final_path == component.final_path;
    };
    if (std::any_of(seen_.begin(), seen_.end(), same)) return;
    seen_.push_back(Seen{&component, contents});
    add(component.handle.get(), component.final_path, contents, component.file_index, component.volume_serial);
  }

  std::vector<HeldObject> objects_;
  std::vector<Seen> seen_;
};

bool add_selection(StampBuilder& builder, const CommittedSelection& selection) {
  builder.add(selection.intent_file.file);
  if (!builder.add(selection.credential_folder)) return false;
  builder.add(selection.credential_file);
  builder.add(selection.selector_file);
  return true;
}

bool add_native_files(StampBuilder& builder, const NativeProfileFiles& files) {
  builder.add(files.intent_file.file);
  builder.add(files.identity_file);
  builder.add(files.identity_marker.file);
  builder.add(files.database_marker.file);
  builder.add(files.completion_marker.file);
  return !files.selection || add_selection(builder, *files.selection);
}

bool add_layout(StampBuilder& builder, const CredentialLayout& layout) {
  builder.add(layout.identity_file);
  builder.add(layout.credentials_file);
  if (!builder.add(layout.credentials_folder)) return false;
  if (layout.selector_file) builder.add(*layout.selector_file);
  return true;
}

}  // namespace

std::optional<ProfileAdmissionStamp> stamp_profile_admission(CustomerDatabase& store,
                                                             const NativeProfileFiles* files,
                                                             const CredentialLayout* layout,
                                                             AdmissionStampMemo* memo) {
  if (!store.trusted()) return std::nullopt;
  SqliteConnection& connection = store.connection();
  StampBuilder builder;
  if (!builder.add(store.directory())) return std::nullopt;
  builder.add(store.file());
  if (files != nullptr && !add_native_files(builder, *files)) return std::nullopt;
  if (layout != nullptr && !add_layout(builder, *layout)) return std::nullopt;
  if (memo == nullptr) {
    auto mark = read_connection_change_mark(connection);
    auto entries = stamp_held_objects(builder.objects());
    if (!mark || !entries) return std::nullopt;
    return ProfileAdmissionStamp{*mark, std::move(*entries)};
  }
  // A write through the store's connection is when the files around the
  // store move: every name is looked up again.
  const OwnChangeCounts own = read_own_change_counts(connection);
  const bool own_work = !memo->mark || memo->own != own || own.in_transaction;
  const std::uint64_t reads = memo->held_objects.reads();
  auto entries = stamp_held_objects(builder.objects(), memo->held_objects, own_work);
  if (!entries) {
    memo->clear();
    return std::nullopt;
  }
  // The pragmas see another connection's commits and schema changes: each
  // writes the store's file, which the held objects' events show (and what
  // sends none is read within their read interval), so they are read again
  // whenever the held objects were.
  if (own_work || memo->held_objects.reads() != reads) {
    auto mark = read_connection_change_mark(connection);
    if (!mark) {
      memo->clear();
      return std::nullopt;
    }
    memo->mark = *mark;
    memo->own = own;
  }
  return ProfileAdmissionStamp{*memo->mark, std::move(*entries)};
}

}  // namespace bw
