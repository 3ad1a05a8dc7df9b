#pragma once
// The storage admission's outcome as the window shows it.

#include "app/interfaces/storage_views.h"
#include "app/storage/admitted_layout.h"
#include "app/storage/storage_refusal.h"

namespace bw {

StorageRefusalView storage_refusal_view(const StorageRefusal& refusal);
AdmittedStorageView admitted_storage_view(const AdmittedLayout& layout);

// True when the admitted storage still has to import an earlier location.
bool copy_import_mode(const AdmittedLayout& layout);

}  // namespace bw
