/*
 * Reads, stamps and creates one small value stored as a file two folders below the configuration
 * root. Reading walks down one descriptor at a time and keeps "no key yet" apart from "key there
 * but damaged". Creating starts with that same read, builds the key folder under a temporary name,
 * renames it into place, flushes and reads it back for comparison. Reading and creating need a
 * held storage lock; stamping takes none.
 */
#include "platform/layout/layout_value.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>

#include "platform/files/bound_file.h"
#include "platform/files/directory_creation.h"
#include "platform/files/rename_no_replace.h"
#include "platform/files/unique_fd.h"
#include "platform/paths/errno_kind.h"
#include "platform/user/user_directories.h"

namespace bw {
namespace {

// The key Software\Velmorant\Brackenway, below the configuration root.
constexpr const char* kVendorDirectory = "Velmorant";
constexpr const char* kKeyDirectory = "Brackenway";
constexpr const char* kValueFile = "Layout";
// The temporary key is a sibling of the real one, since a rename works only within one filesystem.
// Readers open the exact final name, so a leftover temporary folder is never taken for the key.
constexpr std::string_view kTemporaryKeyPrefix = "Brackenway.tmp-";

// With O_NOFOLLOW a symbolic link in place of a folder fails to open instead of leading elsewhere.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A guard that was released or moved from has an empty key and fails held(), so a stale lock
// object is refused.
bool lock_is_usable(const StorageLock& lock) {
  return lock.mutex.held() && lock.registry_key == kLayoutRegistryKey;
}

// The value goes first because AT_REMOVEDIR removes only an empty folder. Results are ignored: the
// caller already has an error to report.
void remove_temporary_key(int vendor_fd, const std::string& name) {
  const UniqueFd key(::openat(vendor_fd, name.c_str(), kDirectoryFlags));
  if (key.valid()) ::unlinkat(key.get(), kValueFile, 0);
  ::unlinkat(vendor_fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

// Only settles the path; nothing is opened or created, so the root may not exist yet.
PlatformResult<LayoutRegistry> LayoutRegistry::for_current_user() {
  BW_TRY(auto config, config_directory());
  return LayoutRegistry(std::move(config));
}

PlatformResult<std::optional<std::vector<std::uint8_t>>> read_layout_registry_value(
    const LayoutRegistry& registry, const StorageLock& lock) {
  using Value = std::optional<std::vector<std::uint8_t>>;
  // A relative root would depend on the working directory, so it is refused before any file is
  // touched.
  if (!lock_is_usable(lock) || registry.root().empty() || registry.root()[0] != '/') {
    return Err{PlatformError::InvalidInput};
  }
  const UniqueFd root(::open(registry.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    // Only ENOENT counts as "no value". A folder that exists but cannot be opened, say for lack of
    // permission, must give Io, or set_registry_layout_value would take the key for absent.
    if (errno == ENOENT) return Value{};
    return Err{PlatformError::Io};
  }
  // Opened relative to the held root descriptor, so a root renamed during the read cannot mix two
  // trees.
  const UniqueFd vendor(::openat(root.get(), kVendorDirectory, kDirectoryFlags));
  if (!vendor.valid()) {
    if (errno == ENOENT) return Value{};
    return Err{PlatformError::Io};
  }
  const UniqueFd key(::openat(vendor.get(), kKeyDirectory, kDirectoryFlags));
  if (!key.valid()) {
    if (errno == ENOENT) return Value{};
    return Err{PlatformError::Io};
  }

  // From here the key exists: anything but a readable value of the right size
  // is a mismatch, as a missing or mistyped registry value is.
  const UniqueFd value(
      ::openat(key.get(), kValueFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!value.valid()) {
    // ELOOP means the value is a symbolic link, which O_NOFOLLOW refuses.
    if (errno == ENOENT || errno == ELOOP) return Err{PlatformError::Mismatch};
    return Err{PlatformError::Io};
  }
  struct stat st {};
  if (::fstat(value.get(), &st) != 0) return Err{PlatformError::Io};
  // O_NONBLOCK let a FIFO open at once instead of waiting for a writer; the type check turns it
  // away here.
  if (!S_ISREG(st.st_mode) || st.st_size < 1 ||
      st.st_size > static_cast<off_t>(kMaxLayoutValueBytes)) {
    return Err{PlatformError::Mismatch};
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // One byte more than expected, so that a value that grew is seen.
  std::vector<std::uint8_t> bytes(size + 1, 0);
  const auto got = read_full(value.get(), bytes);
  // For a size of 100 the buffer holds 101: reading 101 means the value grew, 99 that it shrank,
  // and both are Mismatch.
  if (!got || *got != size) return Err{PlatformError::Mismatch};
  bytes.resize(size);
  return Value{std::move(bytes)};
}

std::optional<std::vector<ObjectStamp>> stamp_layout_registry_value(const LayoutRegistry& registry) {
  if (registry.root().empty() || registry.root()[0] != '/') return std::nullopt;
  const std::string vendor = registry.root() + "/" + kVendorDirectory;
  const std::string key = vendor + "/" + kKeyDirectory;
  const std::string value = key + "/" + kValueFile;
  // The root is opened through links, the rest without.
  const std::optional<ObjectStamp> stamps[] = {stamp_named_object(registry.root(), false, true),
                                               stamp_named_object(vendor, false, false),
                                               stamp_named_object(key, false, false),
                                               stamp_named_object(value, true, false)};
  std::vector<ObjectStamp> out;
  for (const auto& stamp : stamps) {
    // All or nothing: a result holds the four stamps in path order, so two results can be compared
    // position by position.
    if (!stamp) return std::nullopt;
    out.push_back(*stamp);
  }
  return out;
}

PlatformStatus set_registry_layout_value(const LayoutRegistry& registry, const StorageLock& lock,
                                         std::span<const std::uint8_t> data) {
  if (data.empty() || data.size() > kMaxLayoutValueBytes) return Err{PlatformError::InvalidInput};
  // This read also checks the lock and the root. Its Mismatch for a key without a proper value is
  // passed on, so a damaged key is not replaced either.
  BW_TRY(auto existing, read_layout_registry_value(registry, lock));
  if (existing.has_value()) return Err{PlatformError::AlreadyExists};

  // A failure shows when the root is opened.
  (void)create_missing_directories(registry.root());
  const UniqueFd root(::open(registry.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return Err{PlatformError::Io};
  // An existing vendor entry is fine here; the open below fails if it is a link or not a folder.
  if (::mkdirat(root.get(), kVendorDirectory, 0700) != 0 && errno != EEXIST) {
    return Err{PlatformError::Io};
  }
  const UniqueFd vendor(::openat(root.get(), kVendorDirectory, kDirectoryFlags));
  if (!vendor.valid()) return Err{PlatformError::Io};

  // The key is built under a temporary name and renamed into place complete.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    // Process 4321 tries Brackenway.tmp-4321-0 first, then -1 if that name is left over from an
    // earlier process with the same number.
    temporary = std::string(kTemporaryKeyPrefix) + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1));
    if (::mkdirat(vendor.get(), temporary.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return Err{platform_error_from_errno(errno)};
    if (attempt >= 64) return Err{PlatformError::Io};
  }
  // Takes a finished error value, because the cleanup calls may overwrite errno.
  auto fail = [&](PlatformError error) -> Err<PlatformError> {
    remove_temporary_key(vendor.get(), temporary);
    return Err{error};
  };

  {
    // The inner scope closes both descriptors before the rename. Contents are flushed first, then
    // the folder entry, so the key is complete on disk before it gets its final name.
    UniqueFd temporary_key(::openat(vendor.get(), temporary.c_str(), kDirectoryFlags));
    if (!temporary_key.valid()) return fail(PlatformError::Io);
    UniqueFd value(::openat(temporary_key.get(), kValueFile,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!value.valid()) return fail(platform_error_from_errno(errno));
    BW_TRY_STATUS_AS(fail, write_all(value.get(), data));
    BW_TRY_STATUS_AS(fail, flush_handle(value.get()));
    // A delayed write error may show only on close, so the result counts.
    if (!value.close()) return fail(PlatformError::Io);
    if (::fsync(temporary_key.get()) != 0) return fail(platform_error_from_errno(errno));
  }

  // A plain rename would silently replace an empty key folder; this one must fail instead. Once it
  // succeeds the temporary name is gone, so later errors return without cleanup and the key stays.
  if (const int failed = rename_no_replace(vendor.get(), temporary.c_str(), vendor.get(), kKeyDirectory);
      failed != 0) {
    // The key appeared since the read: another process created it.
    return fail(failed == EEXIST || failed == ENOTEMPTY ? PlatformError::AlreadyExists : PlatformError::Io);
  }
  // The flush: the rename, and a newly made vendor directory, reach the disk.
  if (::fsync(vendor.get()) != 0 || ::fsync(root.get()) != 0) return Err{platform_error_from_errno(errno)};

  BW_TRY(auto written, read_layout_registry_value(registry, lock));
  // The four-iterator form compares lengths too, so a value that is only a prefix of the data does
  // not pass.
  if (!written.has_value() || !std::equal(data.begin(), data.end(), (written)->begin(),
                                           (written)->end())) {
    return Err{PlatformError::Changed};
  }
  return Ok<PlatformError>();
}

}  // namespace bw
