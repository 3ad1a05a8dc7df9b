#pragma once
// A file's identity: the identity read from an open descriptor, and the
// stored form that records and marker files keep and compare across runs.
//
// On Linux the volume serial comes from the file system's id (fstatfs
// f_fsid, derived from the volume's UUID on ext4 and btrfs, so it survives a
// reboot), folded to 32 bits; a file system that reports no id falls back to
// the device number. The file index is the inode number. The final path is
// the one the kernel reports for the descriptor (/proc/self/fd).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_fwd.h"
#include "platform/files/unique_fd.h"
#include "platform/platform_error.h"

namespace bw {

// Attribute bits in the meaning the callers test for.
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;      // a regular file
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;  // a symbolic link

// The tag of a symbolic link component or entry (0 for none).
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

// Longest final path accepted, in bytes.
inline constexpr std::size_t kMaxFinalPathBytes = 32768;

struct HandleIdentity {
  std::string final_path;           // a safe absolute path
  std::uint64_t file_index = 0;     // st_ino
  std::uint32_t volume_serial = 0;  // folded file-system id
  std::uint32_t attributes = 0;     // kFileAttribute* bits from the file type
  std::uint32_t link_count = 0;     // st_nlink; never 0 in a returned identity
  mode_t mode = 0;                  // st_mode, for callers that need the exact type
};

// The volume serial of a device number, major << 20 | minor; nothing when
// the number does not fit in 32 bits (refused, never truncated).
std::optional<std::uint32_t> device_volume_serial(std::uint64_t major_number, std::uint64_t minor_number);

// Reads the identity of an open descriptor (plain, O_PATH or directory).
// A FIFO, socket or device: Io (not a disk file). fstat or fstatfs failing:
// Io. Link count 0 (deleted): Unsafe. Final path unreadable: Io; longer than
// kMaxFinalPathBytes: InvalidInput; not a safe absolute path: Unsafe.
PlatformResult<HandleIdentity> read_handle_identity(int fd);

// The same, and a directory or symbolic link gives Unsafe.
PlatformResult<HandleIdentity> read_regular_file_identity(int fd);

// For reporting and rechecks, not for binding: refuses no kind of object
// and no link count (a deleted object reports 0). Other failures as above.
PlatformResult<HandleIdentity> read_any_handle_identity(int fd);

struct FileBinding {
  std::uint32_t volume_serial = 0;
  std::uint64_t file_index = 0;
  std::string resolved_path;
};

// Same volume serial and file index, and paths equal by components.
bool same_file_binding(const FileBinding& a, const FileBinding& b);

// The JSON object {volume_serial, file_index, resolved_path}; nothing when the
// path is not valid UTF-8 (such a path cannot be written).
std::optional<Json> file_binding_to_json(const FileBinding& binding);

// Reads exactly those three members (volume_serial an integer up to 2^32 - 1,
// file_index up to 2^64 - 1, resolved_path a string that is a safe absolute
// path); nothing otherwise.
std::optional<FileBinding> file_binding_from_json(const Json& value);

}  // namespace bw
