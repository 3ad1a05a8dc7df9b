/*
 * Turns platform calls for the storage lock, the layout value and small record files into results
 * that carry only refusals. A caller takes the lock first, because reading and writing the layout
 * value both demand a StorageLock. Record files come back held open, so a caller goes on with the
 * very file that was written or compared. Platform error codes end here.
 */
#include "app/storage/storage_io.h"

#include <array>
#include <span>

#include "app/storage/layout_records.h"
#include "core/util/hex.h"
#include "platform/paths/path_rules.h"

namespace bw {

RefusalResult<StorageLock> take_storage_lock(const StorageServices& services) {
  if (services.locks == nullptr) return needs_recovery();
  auto lock = acquire_storage_lock(*services.locks, services.lock_wait_ms);
  if (!lock) return needs_recovery();
  return std::move(lock).value();
}

RefusalResult<std::optional<std::vector<std::uint8_t>>> read_layout_value(const StorageServices& services,
                                                                          const StorageLock& lock) {
  auto value = read_layout_registry_value(services.registry, lock);
  if (!value) return needs_recovery();
  return std::move(value).value();
}

RefusalStatus write_layout_registry_value(const StorageServices& services, const StorageLock& lock,
                                          std::string_view locator) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(locator.data());
  if (auto written = set_registry_layout_value(services.registry, lock, std::span(data, locator.size()));
      !written) {
    return needs_recovery();
  }
  return Unit{};
}

RefusalResult<std::string> read_held_record(BoundFile& file) {
  auto bytes = read_bound_file(file, kStorageRecordLimit);
  if (!bytes) return needs_recovery();
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

RefusalResult<BoundFile> write_record_file(std::string_view path, std::string_view bytes, bool accept_existing) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto written = write_new_file_verified(path, std::span(data, bytes.size()));
  if (written) return std::move(written).value();
  // The failed write removed its file: with room freed, the same write goes on.
  if (written.error() == PlatformError::NoSpace) {
    // If the path has no parent to name, control falls through and the next test turns NoSpace
    // into NeedsRecovery.
    const auto folder = parent_path(path);
    if (folder) return disk_full_in(*folder);
  }
  if (!accept_existing || written.error() != PlatformError::AlreadyExists) return needs_recovery();
  // Accepting an equal file lets a step that stopped after its write be repeated. The bytes are
  // compared through the held file that is then returned, not through a second open.
  auto existing = open_file_exclusive_read(path);
  if (!existing) return needs_recovery();
  BW_TRY(auto held, read_held_record(*existing));
  if (held != bytes) return needs_recovery();
  return std::move(existing).value();
}

RefusalResult<std::string> draw_storage_identifier(const StorageServices& services) {
  // Two digits per byte give the 32: 0x0A becomes "0a". A missing or failing random source
  // refuses, so the zeros set here never become an identifier.
  std::array<std::uint8_t, 16> bytes{};
  if (services.random == nullptr || !services.random->fill(bytes)) return needs_recovery();
  return to_lower_hex(bytes);
}

}  // namespace bw
