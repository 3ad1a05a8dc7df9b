#pragma once
// The checks that run again right before storage is used: every held folder
// and file still has its identity, layout.json still holds the layout bytes,
// the layout value still holds the bytes admission read, and the authority
// binding still names the held nonce store. They only read; every failure
// is NeedsRecovery.

#include <cstdint>
#include <span>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/nonce_store_binding.h"

namespace bw {

RefusalStatus check_registry_marker(const StorageServices& services, std::span<const std::uint8_t> expected);
RefusalStatus check_layout_binding(AdmittedLayout& layout, const StorageServices& services);
RefusalStatus check_storage_binding(AdmittedLayout& layout, const StorageServices& services);
RefusalStatus check_import_binding(AdmittedLayout& layout, const StorageServices& services);

// check_storage_binding, then, with layout.json, the nonce store and its
// binding file held, the profile store's own check of the three records
// under the storage lock (released on every path): the nonce store binding
// the listing dispatch works with. Every failure is NeedsRecovery.
RefusalResult<NonceStoreBinding> verify_storage_binding_locked(AdmittedLayout& layout,
                                                               const StorageServices& services);

// The held binding file's content, parsed, against the expected authority
// binding (schema 1, the marker's storage id, the held nonce store file), as
// JSON values: member order is free.
RefusalStatus check_authority_binding(BoundFile& binding_file, const BoundFile& nonce_store,
                                      const LayoutMarker& marker);

}  // namespace bw
