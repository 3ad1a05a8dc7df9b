#pragma once
// The layout value: one binary value of 1 to 16384 bytes per user, created
// once and never overwritten, reached only under the storage lock.
//
// Linux stand-in for the registry value "Layout" under the key
// Software\Velmorant\Brackenway of the current user: the key is the directory
// <config root>/Velmorant/Brackenway and the value its file "Layout". The key
// directory is built in a temporary sibling and renamed into place with its
// value already written and flushed, so a key without its value is never left
// behind by a crash or a failed write.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/object_stamp.h"
#include "platform/locks/storage_lock.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::size_t kMaxLayoutValueBytes = 16384;

// The per-user configuration directory that stands for the user's registry hive.
class LayoutRegistry {
 public:
  explicit LayoutRegistry(std::string config_root) : root_(std::move(config_root)) {}
  // XDG_CONFIG_HOME when set and absolute, else ~/.config (HOME, else the
  // passwd entry); NotFound without a home.
  static PlatformResult<LayoutRegistry> for_current_user();
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// The value's bytes, or none when the key does not exist. A key without a
// value, a value that is not a regular file, or one of 0 or more than 16384
// bytes (or that changes while read) gives Mismatch; other failures Io.
PlatformResult<std::optional<std::vector<std::uint8_t>>> read_layout_registry_value(
    const LayoutRegistry& registry, const StorageLock& lock);

// Stamps of what a read of the value reaches, without the storage lock: the
// configuration root, the vendor and key folders (identity) and the value
// file (identity, size and times). Any of them replaced, removed, created or
// rewritten gives other stamps. Nothing when one cannot be read.
std::optional<std::vector<ObjectStamp>> stamp_layout_registry_value(const LayoutRegistry& registry);

// Creates the key with the value. InvalidInput for 0 or more than 16384 bytes;
// AlreadyExists when the key exists (it never overwrites); Io when a step
// fails; Changed when the value read back is absent or differs.
PlatformStatus set_registry_layout_value(const LayoutRegistry& registry, const StorageLock& lock,
                                         std::span<const std::uint8_t> data);

}  // namespace bw
