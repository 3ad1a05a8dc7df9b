#pragma once
// The dispatcher's storage gate over the admitted app-local storage: the
// admission's record and the storage checks of the application layer.

#include <optional>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"
#include "app/worker/worker_seams.h"

namespace bw {

class AdmittedStorageGate final : public StorageGate {
 public:
  // No layout: no app-local storage record, every command goes straight to
  // its handler.
  AdmittedStorageGate(std::optional<AdmittedLayout> layout, StorageServices services);

  bool has_record() const override { return layout_.has_value(); }
  bool storage_created() const override;
  bool copy_import_offer_ready() const override;
  bool check_storage_binding() override;
  std::optional<std::string> create_app_local_storage() override;
  bool check_app_local_storage_state() override;
  AdmittedLayout* admitted_layout() override { return layout_ ? &*layout_ : nullptr; }
  const StorageServices* storage_services() const override { return layout_ ? &services_ : nullptr; }

 private:
  std::optional<AdmittedLayout> layout_;
  StorageServices services_;
};

// An earlier profile's folder is held, unless its import finished and its
// record exists.
bool is_copy_import_offer_ready(const AdmittedLayout& layout);

}  // namespace bw
