#pragma once
// Files opened by an absolute path without following a symbolic link in the
// last component, refused unless they are regular files, bound to the
// identity they had when opened and checked against it again before use.
//
// Linux has no share modes; opens take an advisory flock in their place:
// opens with update (delete) access take it exclusively, the others shared,
// all without waiting, so a conflicting holder gives InUse. Nothing can keep
// another process from renaming or deleting an open file on Linux; such a
// change is found by the next recheck.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/util/secret_bytes.h"
#include "platform/files/file_binding.h"
#include "platform/files/unique_fd.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::size_t kMaxBoundFileRead = 32768;

// An open file with the identity it had when it was bound. Not copied; moved
// to its user. The descriptor stays open until the BoundFile is released,
// also after it was unbound; unbound is final.
class BoundFile {
 public:
  BoundFile(UniqueFd fd, const HandleIdentity& identity);
  BoundFile(BoundFile&&) noexcept = default;
  BoundFile& operator=(BoundFile&&) noexcept = default;
  BoundFile(const BoundFile&) = delete;
  BoundFile& operator=(const BoundFile&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t file_index() const { return file_index_; }
  std::uint32_t volume_serial() const { return volume_serial_; }
  bool bound() const { return bound_; }
  int handle() const { return fd_.get(); }

  void unbind() { bound_ = false; }

  // After a rename through the handle whose new identity was checked (same
  // volume serial and file index, final path the new path): takes the new
  // identity. Nothing else changes a bound file's identity.
  void take_renamed_identity(const HandleIdentity& identity);

 private:
  UniqueFd fd_;
  std::string path_;
  std::uint64_t file_index_ = 0;
  std::uint32_t volume_serial_ = 0;
  bool bound_ = true;
};

// The opens. Each refuses a path that is not a safe absolute path with Unsafe
// before any system call; a symbolic link as last component, a directory or
// an object that is no regular file is never bound (Unsafe, or Io for a FIFO,
// socket or device, which is opened without blocking and closed again).
// Open errors: NotFound, InUse (conflicting lock), AlreadyExists, else Io.
PlatformResult<BoundFile> open_file_shared_read(std::string_view path);     // read; shared lock
PlatformResult<BoundFile> open_file_exclusive_read(std::string_view path);  // read; shared lock
PlatformResult<BoundFile> open_file_for_update(std::string_view path);      // read+write; exclusive lock
// A new file (mode 0600, never through a link); flushed (file and parent
// directory) before its identity is read. A failure after creation leaves
// the file on disk.
PlatformResult<BoundFile> create_new_file_no_follow(std::string_view path);  // read+write; shared lock

// The raw read+write open under an exclusive lock, creating a new file (mode
// 0600) when `create_new`, else opening an existing one. Its caller reads the
// identity itself. Path and open failures as above; the descriptor is
// returned as opened, without an identity or kind check.
PlatformResult<UniqueFd> open_update_handle(std::string_view path, bool create_new);

// Binds an open descriptor: read_regular_file_identity, then a bound file.
PlatformResult<BoundFile> bind_open_file(UniqueFd fd);

// Unbound: NotBound. Identity unreadable: its kind; a directory or link:
// Unsafe; another volume serial, file index or final path: Changed. Every
// failure unbinds the file.
PlatformStatus recheck_bound_file(BoundFile& file);

// The whole file, at most `limit` bytes (1 to 32768, else InvalidInput).
// A file larger than `limit`: InvalidInput, the file stays bound. A file
// that grew past `limit` while being read: InvalidInput. Buffers that held
// any of the file are wiped when released.
PlatformResult<SecretBytes> read_bound_file(BoundFile& file, std::size_t limit);

// Creates a new file holding `data` (1 to 32768 bytes, else InvalidInput and
// nothing is created), flushes it, binds it and reads it back; bytes that
// differ: Changed. An existing file: AlreadyExists, left untouched. A write
// or flush of the bytes that fails (NoSpace on a full disk) removes the new
// file again; a later failure leaves it on disk.
PlatformResult<BoundFile> write_new_file_verified(std::string_view path,
                                                  std::span<const std::uint8_t> data);

FileBinding file_binding_of(const BoundFile& file);

// Writes every byte (retrying short writes and EINTR); a write of zero
// bytes or any error: Io.
PlatformStatus write_all(int fd, std::span<const std::uint8_t> bytes);

// Reads until `buffer` is full or the file ends (retrying EINTR) and gives
// the number of bytes read; a read error: Io.
PlatformResult<std::size_t> read_full(int fd, std::span<std::uint8_t> buffer);

// fsync of the descriptor; a failure: Io.
PlatformStatus flush_handle(int fd);

}  // namespace bw
