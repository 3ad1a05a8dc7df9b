#include "app/storage/storage_binding_stamp.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace bw {
namespace {

class StampBuilder {
 public:
  // Room for a layout's usual objects at once: the idle tick builds this
  // every 100 ms.
  StampBuilder() {
    objects_.reserve(32);
    seen_.reserve(32);
  }

  // A folder's check compares identities and paths only, never its
  // entries: no times, so that files written inside it change nothing.
  // The folders share most of their paths: a component held with the same
  // path and identity as one already in this stamp is the same live folder
  // (the check that made the stamp count proved each held one live at its
  // path), so it is stamped once.
  bool add(const BoundDirectory& directory) {
    if (!directory.bound() || directory.components().empty()) return false;
    for (const BoundComponent& component : directory.components()) {
      const auto same = [&component](const BoundComponent* seen) {
        return seen->file_index == component.file_index && seen->volume_serial == component.volume_serial &&
               seen->final_path == component.final_path;
      };
      if (std::any_of(seen_.begin(), seen_.end(), same)) continue;
      seen_.push_back(&component);
      objects_.push_back(HeldObject{component.handle.get(), component.final_path, false, component.file_index,
                                    component.volume_serial});
    }
    return true;
  }

  // `contents`: the check reads the file, so its size and times count.
  bool add(const BoundFile& file, bool contents) {
    if (!file.bound()) return false;
    objects_.push_back(HeldObject{file.handle(), file.path(), contents, file.file_index(), file.volume_serial()});
    return true;
  }

  // The held objects' stamps, then `named`'s.
  std::optional<StorageBindingStamp> take(HeldObjectMemo* memo, const std::vector<ObjectStamp>& named) {
    auto entries = memo != nullptr ? stamp_held_objects(objects_, *memo, false) : stamp_held_objects(objects_);
    if (!entries) return std::nullopt;
    entries->insert(entries->end(), named.begin(), named.end());
    return StorageBindingStamp{std::move(*entries), taken_at_ns_};
  }

 private:
  std::int64_t taken_at_ns_ = stamp_clock_now_ns();
  std::vector<HeldObject> objects_;
  std::vector<const BoundComponent*> seen_;
};

}  // namespace

bool StorageBindingStamp::settled(std::int64_t settle_ns) const {
  return std::all_of(entries.begin(), entries.end(), [this, settle_ns](const ObjectStamp& entry) {
    return stamp_settled(entry, taken_at_ns, settle_ns);
  });
}

std::optional<StorageBindingStamp> stamp_storage_binding(const AdmittedLayout& layout,
                                                         const StorageServices& services, HeldObjectMemo* memo) {
  if (layout.earlier_location && !(layout.import_complete && layout.import_record)) return std::nullopt;
  if (!layout.marker || !layout.data_folder || !layout.layout_file || !layout.nonce_store_file ||
      !layout.authority_binding_file) {
    return std::nullopt;
  }
  StampBuilder builder;
  // The nonce store's own database is written while the owner is signed
  // in; the check holds it by identity only, as it does here.
  if (!builder.add(layout.application_folder) || !builder.add(*layout.data_folder) ||
      !builder.add(*layout.layout_file, true) || !builder.add(*layout.nonce_store_file, false) ||
      !builder.add(*layout.authority_binding_file, true)) {
    return std::nullopt;
  }
  for (const BoundDirectory& directory : layout.layout_directories) {
    if (!builder.add(directory)) return std::nullopt;
  }
  auto registry = stamp_layout_registry_value(services.registry);
  if (!registry) return std::nullopt;
  return builder.take(memo, *registry);
}

}  // namespace bw
