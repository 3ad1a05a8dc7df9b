#include "app/worker/storage_gate.h"

#include <utility>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_binding.h"

namespace bw {

AdmittedStorageGate::AdmittedStorageGate(std::optional<AdmittedLayout> layout, StorageServices services,
                                         std::chrono::nanoseconds stamp_settle)
    : layout_(std::move(layout)), services_(std::move(services)), stamp_settle_(stamp_settle) {}

bool is_copy_import_offer_ready(const AdmittedLayout& layout) {
  if (!layout.earlier_location) return false;
  return !(layout.import_complete && layout.import_record);
}

// The layout marker exists once this installation's storage was created,
// and its creation is finished once the nonce store and binding are made.
bool AdmittedStorageGate::storage_created() const {
  return layout_ && layout_->marker.has_value() && !layout_->creation_unfinished;
}

bool AdmittedStorageGate::copy_import_offer_ready() const {
  return layout_ && is_copy_import_offer_ready(*layout_);
}

bool AdmittedStorageGate::check_storage_binding() {
  proven_.reset();
  return layout_ && bw::check_storage_binding(*layout_, services_).ok();
}

bool AdmittedStorageGate::check_storage_binding_on_tick(std::chrono::nanoseconds now) {
  if (!layout_) return false;
  // Taken before the check, so that a change during the check moves the
  // stamp the next tick compares with.
  auto stamp = stamp_storage_binding(*layout_, services_, &held_objects_);
  if (stamp && proven_ && now >= proven_->checked_at && now - proven_->checked_at < kFullBindingCheckInterval &&
      stamp->same_entries(proven_->stamp)) {
    return true;
  }
  proven_.reset();
  ++full_tick_checks_;
  if (!bw::check_storage_binding(*layout_, services_).ok()) return false;
  if (stamp && stamp->settled(stamp_settle_.count())) proven_ = Proven{std::move(*stamp), now};
  return true;
}

std::optional<StorageRefusal> AdmittedStorageGate::create_app_local_storage() {
  proven_.reset();
  held_objects_.clear();
  if (!layout_) return storage_needs_recovery();
  auto created = bw::create_app_local_storage(*layout_, services_);
  if (!created) return std::move(created).error();
  return std::nullopt;
}

// Before the first try there is no import record to check: the import
// itself rechecks both folders before it writes one. Storage made without
// an import record is never an import's.
bool AdmittedStorageGate::check_import_binding() {
  proven_.reset();
  if (!layout_) return false;
  if (!layout_->import_record_file && !layout_->import_record) return !layout_->marker;
  return bw::check_import_binding(*layout_, services_).ok();
}

}  // namespace bw
