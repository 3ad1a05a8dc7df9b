#pragma once
// What the storage admission's outcome writes into the window at start-up.

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_refusal.h"
#include "desktop/window_model.h"

namespace bw {

// The not-admitted road: the refusal's sentence, its flags and, for storage
// that lives in another application folder, that folder's paths.
void show_storage_refusal(WindowModel& window, const StorageRefusal& refusal);

// The admitted road: the profile, backup and request-counter paths, and
// whether a verified copy import is needed.
void show_admitted_storage(WindowModel& window, const AdmittedLayout& layout);

// True when the admitted storage still has to import an earlier location.
bool copy_import_mode(const AdmittedLayout& layout);

}  // namespace bw
