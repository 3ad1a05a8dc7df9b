#pragma once
// Opening the canonical storage of the user at start-up, and creating a new
// one for this application folder. Canonical storage is the data folder tree
// together with the layout value that names it; a user has exactly one.
// Nothing here deletes anything; slots of the admitted layout are filled
// only when the step that produces them succeeded.

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"

namespace bw {

// Verifies whatever storage exists, decides whether this application folder
// may use it and fills the storage slots. Under the storage lock throughout.
StorageStatus open_canonical_storage(AdmittedLayout& layout, const StorageServices& services);

// A fresh storage with a new storage id, for a layout that holds none.
StorageStatus create_app_local_storage(AdmittedLayout& layout, const StorageServices& services);

}  // namespace bw
