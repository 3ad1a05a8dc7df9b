#pragma once
// The dispatcher's storage gate over the admitted app-local storage: the
// admission's record and the storage checks of the application layer.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_binding_stamp.h"
#include "app/storage/storage_services.h"
#include "app/worker/worker_seams.h"

namespace bw {

class AdmittedStorageGate final : public StorageGate {
 public:
  // No layout: no app-local storage record, every command goes straight to
  // its handler. `stamp_settle`: how old the stamped change times must be
  // before a stamp stands for the check (tests of fresh files pass 0).
  AdmittedStorageGate(std::optional<AdmittedLayout> layout, StorageServices services,
                      std::chrono::nanoseconds stamp_settle = std::chrono::nanoseconds(kStampSettleNs));

  bool has_record() const override { return layout_.has_value(); }
  bool storage_created() const override;
  bool copy_import_offer_ready() const override;
  bool check_storage_binding() override;
  // The full check when the stamp of what it reads moved since the last one
  // that passed, when a stamp cannot be taken or is too fresh to prove
  // anything, and at least every kFullBindingCheckInterval; otherwise the
  // unchanged stamp stands for the check.
  bool check_storage_binding_on_tick(std::chrono::nanoseconds now) override;
  std::optional<StorageRefusal> create_app_local_storage() override;
  bool check_import_binding() override;
  // Whoever changes the record may change what the check compares: the
  // next tick checks in full.
  AdmittedLayout* admitted_layout() override {
    proven_.reset();
    held_objects_.clear();
    return layout_ ? &*layout_ : nullptr;
  }
  const StorageServices* storage_services() const override { return layout_ ? &services_ : nullptr; }

 private:
  // Tests and benchmarks count the full checks made on ticks.
  friend class AdmittedStorageGateTestPeer;

  std::optional<AdmittedLayout> layout_;
  StorageServices services_;
  std::chrono::nanoseconds stamp_settle_;
  // The stamp taken right before the last full check that passed, and when.
  struct Proven {
    StorageBindingStamp stamp;
    std::chrono::nanoseconds checked_at{0};
  };
  std::optional<Proven> proven_;
  // What the stamps learned of the layout's held descriptors.
  HeldObjectMemo held_objects_;
  std::uint64_t full_tick_checks_ = 0;
};

// However unchanged the stamp, a tick checks the binding in full at least
// this often, so that whatever a stamp cannot see (a write that keeps size
// and times, a storage lock held elsewhere) is found within this bound; the
// same bound as the tick's full admission of the profile.
inline constexpr std::chrono::seconds kFullBindingCheckInterval{120};

// An earlier profile's folder is held, unless its import finished and its
// record exists.
bool is_copy_import_offer_ready(const AdmittedLayout& layout);

}  // namespace bw
