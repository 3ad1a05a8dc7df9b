#pragma once
// The check that the data folder, the per-user layout value and the nonce
// store still belong together. The layout is described three times: by the
// layout value (an AdmittedLocator), by layout.json in the data folder and
// by provider-nonce-binding.json in its authority folder (an
// AuthorityBinding). With the three files held open, all three must agree
// with each other and with the files' identities. The check reads only; on
// a failure the caller decides what the storage needs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "platform/layout/layout_value.h"
#include "platform/locks/storage_lock.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/store/errors/storage_error.h"
#include "profile/store/files/admitted_layout_record.h"

namespace bw {

// The layout value and both JSON files are read with this limit.
inline constexpr std::size_t kLayoutRecordLimit = 16384;

inline constexpr std::string_view kLayoutFileName = "layout.json";
inline constexpr std::string_view kAuthorityFolderName = "authority";
inline constexpr std::string_view kAuthorityBindingFileName = "provider-nonce-binding.json";

struct AdmittedLocator {
  std::uint32_t schema = 1;
  AdmittedLayoutRecord layout;
  FileBinding marker;  // layout.json itself
};

struct AuthorityBinding {
  std::uint32_t schema = 1;
  FileBinding database;  // provider-nonce.sqlite3
  std::string storage_id;
};

// Whole-text readers. Each record is an object of exactly its members in any
// order, or an array of them in record order (layout record: schema,
// storage_id, canonical_root, data_root, directories; locator: schema,
// layout, marker; authority binding: schema, storage_id, database); white
// space around the value, nothing else after it. The layout record's roots
// and each of its directories are file binding objects, as the application's
// storage writes them. Conditions between records
// belong to the layout check, not to the readers.
std::optional<AdmittedLayoutRecord> read_admitted_layout_record(std::string_view text);
std::optional<AdmittedLocator> read_admitted_locator(std::string_view text);
std::optional<AuthorityBinding> read_authority_binding(std::string_view text);

// The six layout folders under `data_root`, in layout order: authority,
// logs, journals, backups, updates and staging inside updates. Nothing for a
// data root that is not a safe absolute path.
std::optional<std::array<std::string, 6>> layout_folder_paths(std::string_view data_root);

// The three files, bound and held by the caller.
struct StorageLayoutFiles {
  BoundFile& nonce_store;        // provider-nonce.sqlite3
  BoundFile& layout;             // layout.json
  BoundFile& authority_binding;  // provider-nonce-binding.json
};

// The whole check, under the held storage lock: the three files rechecked,
// the layout value read, then verify_storage_layout_value. Every failure
// before the nonce store binding is built is Invalid; that last step gives
// its own result (Profile Binding for a storage id that is not 32 lowercase
// hexadecimal characters or a store file that no longer rechecks).
StorageResult<NonceStoreBinding> verify_storage_layout(const LayoutRegistry& registry, const StorageLock& lock,
                                                     const StorageLayoutFiles& files);

// The check from the layout value on, given its bytes (none: absent). The
// value must be 1 to 16384 bytes before it is parsed.
StorageResult<NonceStoreBinding> verify_storage_layout_value(
    const std::optional<std::span<const std::uint8_t>>& value, const StorageLayoutFiles& files);

}  // namespace bw
