/*
 * Checks that an admitted layout still agrees with the files held open, the marker's records and
 * the registry value. Storage in use goes through the layout check, then the authority check, and
 * finally the registry's own verification, which yields the nonce store binding. A copy import has
 * a separate check that accepts storage which is only partly made. The storage lock is held just
 * around registry access, not during the file checks.
 */
#include "app/storage/storage_binding.h"

#include <algorithm>

#include "app/storage/storage_io.h"
#include "app/storage/storage_paths.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "profile/store/files/storage_layout.h"

namespace bw {

// The lock covers the read alone, and the comparison works on the value already returned. A
// missing value fails like a different one, and so does a value of another length.
RefusalStatus check_registry_marker(const StorageServices& services, std::span<const std::uint8_t> expected) {
  BW_TRY(auto lock, take_storage_lock(services));
  auto value = read_layout_value(services, lock);
  release_storage_lock(std::move(lock));
  if (!value || !value->has_value()) return needs_recovery();
  const std::vector<std::uint8_t>& bytes = **value;
  if (!std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end())) return needs_recovery();
  return Unit{};
}

// First the held objects are rechecked, then compared with the identities in the marker, then the
// layout file's bytes are read again. The registry must finally hold the marker's document, so
// disk and registry have to agree.
RefusalStatus check_layout_binding(AdmittedLayout& layout, const StorageServices& services) {
  if (!recheck_bound_directory(layout.application_folder)) return needs_recovery();
  if (!layout.marker || !layout.data_folder || !layout.layout_file) return needs_recovery();
  if (!recheck_bound_directory(*layout.data_folder) || !recheck_bound_file(*layout.layout_file)) {
    return needs_recovery();
  }
  const LayoutMarker& marker = *layout.marker;
  if (!same_as_binding(layout.application_folder, marker.canonical_root) ||
      !same_as_binding(*layout.data_folder, marker.data_root) ||
      !same_as_binding(*layout.layout_file, marker.marker)) {
    return needs_recovery();
  }
  auto bytes = read_held_record(*layout.layout_file);
  if (!bytes || *bytes != marker.layout_bytes) return needs_recovery();
  // Equal counts make the index valid in both lists: with three bound folders and four recorded,
  // the check ends here. Folders are matched by position, so both lists must keep the same order.
  if (layout.layout_directories.size() != marker.directories.size()) return needs_recovery();
  for (std::size_t i = 0; i < marker.directories.size(); ++i) {
    BoundDirectory& directory = layout.layout_directories[i];
    if (!recheck_bound_directory(directory) || !same_as_binding(directory, marker.directories[i])) {
      return needs_recovery();
    }
  }
  return check_registry_marker(services, marker.document_bytes);
}

// The expected document is rebuilt from the nonce store's present identity and the storage id, so
// a binding file written for another store does not match. Parsed values are compared, so spacing
// in the file does not matter.
RefusalStatus check_authority_binding(BoundFile& binding_file, const BoundFile& nonce_store,
                                      const LayoutMarker& marker) {
  auto expected = authority_binding_json(file_binding_of(nonce_store), marker.storage_id);
  if (!expected) return needs_recovery();
  BW_TRY(auto bytes, read_held_record(binding_file));
  auto parsed = parse_strict_json(bytes);
  if (!parsed || !json_equal(*parsed, *expected)) return needs_recovery();
  return Unit{};
}

RefusalStatus check_storage_binding(AdmittedLayout& layout, const StorageServices& services) {
  // While a copy import is pending the storage is not used.
  if (layout.earlier_location && !(layout.import_complete && layout.import_record)) return needs_recovery();
  BW_TRY_STATUS(check_layout_binding(layout, services));
  if (!layout.marker || !layout.nonce_store_file || !layout.authority_binding_file) return needs_recovery();
  if (!recheck_bound_file(*layout.nonce_store_file)) return needs_recovery();
  if (!recheck_bound_file(*layout.authority_binding_file)) return needs_recovery();
  return check_authority_binding(*layout.authority_binding_file, *layout.nonce_store_file, *layout.marker);
}

// Storage is made in steps during an import: marker, nonce store, authority binding. Stopping
// after any of them is accepted, but an authority binding without the marker or nonce store, or a
// completed import lacking any of the three, needs recovery.
RefusalStatus check_import_binding(AdmittedLayout& layout, const StorageServices& services) {
  if (!recheck_bound_directory(layout.application_folder)) return needs_recovery();
  if (!layout.earlier_location || !recheck_bound_directory(*layout.earlier_location)) return needs_recovery();
  if (!layout.import_record_file || !recheck_bound_file(*layout.import_record_file) || !layout.import_record) {
    return needs_recovery();
  }
  const ImportRecord& record = *layout.import_record;
  auto bytes = read_held_record(*layout.import_record_file);
  // The file gives `char` and the record `std::uint8_t`. Where `char` is signed, byte 0xC3 reads
  // as -61 and would never equal 195 without the cast.
  if (!bytes || !std::equal(bytes->begin(), bytes->end(), record.bytes.begin(), record.bytes.end(),
                            [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return needs_recovery();
  }
  if (!same_as_binding(layout.application_folder, record.canonical_root) ||
      !same_as_binding(*layout.earlier_location, record.source)) {
    return needs_recovery();
  }
  if (!layout.marker) {
    if (layout.authority_binding_file || layout.import_complete) return needs_recovery();
    return Unit{};
  }
  BW_TRY_STATUS(check_layout_binding(layout, services));
  if (!layout.nonce_store_file) {
    if (layout.authority_binding_file || layout.import_complete) return needs_recovery();
    return Unit{};
  }
  if (!layout.authority_binding_file) {
    if (layout.import_complete) return needs_recovery();
    return Unit{};
  }
  if (!recheck_bound_file(*layout.nonce_store_file) || !recheck_bound_file(*layout.authority_binding_file)) {
    return needs_recovery();
  }
  return check_authority_binding(*layout.authority_binding_file, *layout.nonce_store_file, *layout.marker);
}

}  // namespace bw

namespace bw {

// Takes the storage lock itself, after the registry marker check has taken and released it. The
// lock is released before the result is looked at, so a failed verification gives it back too.
RefusalResult<NonceStoreBinding> verify_storage_binding_locked(AdmittedLayout& layout,
                                                               const StorageServices& services) {
  BW_TRY_STATUS(check_storage_binding(layout, services));
  if (!layout.layout_file || !layout.nonce_store_file || !layout.authority_binding_file) return needs_recovery();
  BW_TRY(auto lock, take_storage_lock(services));
  auto binding = verify_storage_layout(services.registry, lock,
                                       {*layout.nonce_store_file, *layout.layout_file, *layout.authority_binding_file});
  release_storage_lock(std::move(lock));
  if (!binding) return needs_recovery();
  return std::move(binding).value();
}

}  // namespace bw
