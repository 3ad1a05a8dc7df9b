#include "profile/store/files/durable_files.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "core/util/streaming_sha256.h"
#include "platform/files/bound_file.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

constexpr std::size_t kHashBlockBytes = 65'536;

}  // namespace

ProfileStatus write_new_file_durably(std::string_view path, std::span<const std::uint8_t> bytes) {
  // O_CREAT|O_EXCL without following a link, mode 0600.
  auto file = open_update_handle(path, true);
  if (!file) return write_failure(file.error());
  if (!bytes.empty()) {
    if (auto written = write_all(file->get(), bytes); !written) return write_failure(written.error());
  }
  if (auto flushed = flush_handle(file->get()); !flushed) return write_failure(flushed.error());
  if (!file->close()) return write_failure(errno);
  const auto folder = parent_path(path);
  if (!folder) return profile_error(ProfileErrorKind::Io);
  return flush_folder(*folder);
}

ProfileStatus flush_folder(std::string_view path) {
  const std::string text(path);
  int raw = -1;
  do {
    raw = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return profile_error(ProfileErrorKind::Io);
  UniqueFd folder(raw);
  if (::fsync(folder.get()) != 0) return write_failure(errno);
  if (!folder.close()) return profile_error(ProfileErrorKind::Io);
  return Ok<ProfileError>();
}

ProfileResult<FileDigest> hash_file_sha256(std::string_view path) {
  const std::string text(path);
  int raw = -1;
  do {
    raw = ::open(text.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return profile_error(ProfileErrorKind::Io);
  const UniqueFd fd(raw);

  StreamingSha256 hash;
  if (!hash.ok()) return profile_error(ProfileErrorKind::Io);
  std::vector<std::uint8_t> block(kHashBlockBytes);
  FileDigest digest;
  for (;;) {
    auto read = read_full(fd.get(), block);
    if (!read) return profile_error(ProfileErrorKind::Io);
    if (*read == 0) break;
    if (!hash.update(std::span<const std::uint8_t>(block.data(), *read))) return profile_error(ProfileErrorKind::Io);
    digest.bytes += *read;
  }
  auto hex = hash.finish_hex();
  if (!hex) return profile_error(ProfileErrorKind::Io);
  digest.sha256 = std::move(*hex);
  return digest;
}

}  // namespace bw
