#pragma once
// New files made durable, and a file's size and SHA-256 read by streaming.
// Both open files by path: never point them at a database file whose
// connection is open in this process, since closing any descriptor of it
// drops SQLite's POSIX locks on Linux.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "profile/profile_error.h"

namespace bw {

// Creates `path` new (an existing file or link is refused, never
// overwritten), writes every byte, flushes the file to the storage device,
// closes it and flushes its folder, so that the new name is durable too.
// A volume without room is DiskFull, any other failure Io; the file is
// removed again on any failure once it was created (while its name still
// leads to it), so a refused write leaves nothing and holds no room.
ProfileStatus write_new_file_durably(std::string_view path, std::span<const std::uint8_t> bytes);

// Flushes a folder to the storage device, as a new entry in it needs;
// DiskFull or Io on failure.
ProfileStatus flush_folder(std::string_view path);

struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lowercase hexadecimal characters

  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Reads the file in blocks of 65,536 bytes until a read returns nothing, so
// that the file is never held in memory whole. Any failure to open or read
// is Io.
ProfileResult<FileDigest> hash_file_sha256(std::string_view path);

}  // namespace bw
