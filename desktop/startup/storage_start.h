#pragma once
// What the storage admission's outcome writes into the window at start-up.

#include "app/interfaces/storage_views.h"
#include "desktop/window_model.h"

namespace bw {

// The not-admitted road: the refusal's sentence, its flags and, for storage
// that lives in another application folder, that folder's paths.
void show_storage_refusal(WindowModel& window, const StorageRefusalView& refusal);

// The admitted road: the profile, backup and request-counter paths, and
// whether a verified copy import is needed.
void show_admitted_storage(WindowModel& window, const AdmittedStorageView& layout);

}  // namespace bw
