#pragma once
// The storage operations' own uses of the platform, each failure already
// turned into the NeedsRecovery refusal (a record without room: DiskFull): the storage lock, the layout value,
// bounded reads of held files and the record files written once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/storage_refusal.h"
#include "app/storage/storage_services.h"
#include "platform/files/bound_file.h"

namespace bw {

RefusalResult<StorageLock> take_storage_lock(const StorageServices& services);

// The layout value's bytes, or none when the key does not exist.
RefusalResult<std::optional<std::vector<std::uint8_t>>> read_layout_value(const StorageServices& services,
                                                                          const StorageLock& lock);

// Writes the encoded locator only when no value exists yet; flushed and
// read back by the platform.
RefusalStatus write_layout_registry_value(const StorageServices& services, const StorageLock& lock,
                                          std::string_view locator);

// The whole held file, at most 16384 bytes.
RefusalResult<std::string> read_held_record(BoundFile& file);

// A record file created with exactly `bytes`, or, when `accept_existing` and
// the name exists, the existing file opened with other writers refused and
// required to hold exactly `bytes`. A volume without room for it is DiskFull,
// naming the file's folder.
RefusalResult<BoundFile> write_record_file(std::string_view path, std::string_view bytes, bool accept_existing);

// A 32-digit lowercase hexadecimal identifier from 16 random bytes.
RefusalResult<std::string> draw_storage_identifier(const StorageServices& services);

}  // namespace bw
