#include "platform/files/file_binding.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/utf8.h"
#include "platform/paths/path_rules.h"

namespace bw {

namespace {

// The first read of the final path fits almost every path; one larger read
// follows for the rest, so at most two calls are made.
constexpr std::size_t kFirstFinalPathBuffer = 512;

std::uint32_t attributes_of(mode_t mode) {
  if (S_ISDIR(mode)) return kFileAttributeDirectory;
  if (S_ISLNK(mode)) return kFileAttributeReparsePoint;
  if (S_ISREG(mode)) return kFileAttributeNormal;
  return 0;
}

// The file system's id is derived from the volume's UUID where the file
// system has one (ext4, btrfs, xfs), so it stays the same across reboots,
// unlike a device number under device mapper or overlay. Folded to 32 bits.
// Without an id (some virtual file systems) the device number is used as
// major << 20 | minor; one that does not fit is refused, since a truncated
// number could make two files on different devices look the same.
std::optional<std::uint32_t> volume_serial_of(const struct stat& st, const struct statfs& fs) {
  const auto low = static_cast<std::uint32_t>(fs.f_fsid.__val[0]);
  const auto high = static_cast<std::uint32_t>(fs.f_fsid.__val[1]);
  if (low != 0 || high != 0) return low ^ high;
  return device_volume_serial(major(st.st_dev), minor(st.st_dev));
}

PlatformResult<std::string> read_final_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(kFirstFinalPathBuffer);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0) return Err{PlatformError::Io};
    const auto length = static_cast<std::size_t>(n);
    if (length < buffer.size()) {
      std::string path(buffer.data(), length);
      if (!is_safe_absolute_path(path)) return Err{PlatformError::Unsafe};
      return path;
    }
    if (attempt == 0) buffer.assign(kMaxFinalPathBytes + 1, '\0');
  }
  return Err{PlatformError::InvalidInput};
}

}  // namespace

std::optional<std::uint32_t> device_volume_serial(std::uint64_t major_number, std::uint64_t minor_number) {
  if (major_number > 0xFFFu || minor_number > 0xFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>((major_number << 20) | minor_number);
}

PlatformResult<HandleIdentity> read_any_handle_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{PlatformError::Io};
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return Err{PlatformError::Io};
  BW_TRY(auto path, read_final_path(fd));
  HandleIdentity identity;
  identity.final_path = std::move(path);
  identity.file_index = static_cast<std::uint64_t>(st.st_ino);
  const auto serial = volume_serial_of(st, fs);
  if (!serial) return Err{PlatformError::Io};
  identity.volume_serial = *serial;
  identity.attributes = attributes_of(st.st_mode);
  identity.link_count = static_cast<std::uint32_t>(st.st_nlink);
  identity.mode = st.st_mode;
  return identity;
}

PlatformResult<HandleIdentity> read_handle_identity(int fd) {
  BW_TRY(auto identity, read_any_handle_identity(fd));
  // Only what a disk holds as a file, a directory or a link is an identity.
  const mode_t mode = identity.mode;
  if (!S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode)) return Err{PlatformError::Io};
  if (identity.link_count == 0) return Err{PlatformError::Unsafe};
  return identity;
}

PlatformResult<HandleIdentity> read_regular_file_identity(int fd) {
  BW_TRY(auto identity, read_handle_identity(fd));
  if ((identity.attributes & (kFileAttributeDirectory | kFileAttributeReparsePoint)) != 0) {
    return Err{PlatformError::Unsafe};
  }
  return identity;
}

bool same_file_binding(const FileBinding& a, const FileBinding& b) {
  return a.volume_serial == b.volume_serial && a.file_index == b.file_index &&
         paths_equal_by_components(a.resolved_path, b.resolved_path);
}

std::optional<Json> file_binding_to_json(const FileBinding& binding) {
  if (!decode_utf8(binding.resolved_path)) return std::nullopt;
  Json out = Json::object();
  out["volume_serial"] = binding.volume_serial;
  out["file_index"] = binding.file_index;
  out["resolved_path"] = binding.resolved_path;
  return out;
}

std::optional<FileBinding> file_binding_from_json(const Json& value) {
  if (!has_exact_members(value, {"volume_serial", "file_index", "resolved_path"})) return std::nullopt;
  const auto serial = u64_member(value, "volume_serial");
  const auto index = u64_member(value, "file_index");
  const std::string* path = text_member(value, "resolved_path");
  if (!serial || *serial > 0xFFFFFFFFu || !index || path == nullptr) return std::nullopt;
  if (!is_safe_absolute_path(*path)) return std::nullopt;
  return FileBinding{static_cast<std::uint32_t>(*serial), *index, *path};
}

}  // namespace bw
