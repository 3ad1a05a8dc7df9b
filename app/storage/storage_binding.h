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

namespace bw {

StorageStatus check_registry_marker(const StorageServices& services, std::span<const std::uint8_t> expected);
StorageStatus check_layout_binding(AdmittedLayout& layout, const StorageServices& services);
StorageStatus check_storage_binding(AdmittedLayout& layout, const StorageServices& services);
StorageStatus check_import_binding(AdmittedLayout& layout, const StorageServices& services);

// The held binding file's content, parsed, against the expected authority
// binding (schema 1, the marker's storage id, the held nonce store file), as
// JSON values: member order is free.
StorageStatus check_authority_binding(BoundFile& binding_file, const BoundFile& nonce_store,
                                      const LayoutMarker& marker);

}  // namespace bw
