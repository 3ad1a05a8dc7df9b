/*
 * Creates a new file so that both its content and its name survive a crash, and hashes files block
 * by block. The write runs in a fixed order: create, note the identity, write, flush, close, flush
 * the folder. Once the identity is noted, a failure at a later step goes through one cleanup that
 * removes the file.
 */
#include "profile/store/files/durable_files.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "core/util/streaming_sha256.h"
#include "platform/files/bound_file.h"
#include "platform/paths/path_rules.h"
#include "profile/store/files/made_entries.h"

namespace bw {
namespace {

constexpr std::size_t kHashBlockBytes = 65'536;

}  // namespace

ProfileStatus write_new_file_durably(std::string_view path, std::span<const std::uint8_t> bytes) {
  // O_CREAT|O_EXCL without following a link, mode 0600.
  BW_TRY_AS(write_failure, auto file, open_update_handle(path, true));
  // A refused write gives its room back: the file it made goes again, by
  // identity, so that the next try finds the room the owner freed.
  const auto made = note_made_file(path, file.get());
  // Closes the file before unlinking it, because its space is not freed while a descriptor is
  // open. The removal's own result is dropped so that the caller gets the first failure.
  const auto refused = [&](ProfileError error) -> Err<ProfileError> {
    file.reset();
    if (made) (void)remove_made_file(*made);
    return Err{error};
  };
  if (!made) return refused(ProfileError{ProfileErrorKind::Io});
  if (!bytes.empty()) {
    if (auto written = write_all(file.get(), bytes); !written) return refused(write_failure(written.error()).code);
  }
  if (auto flushed = flush_handle(file.get()); !flushed) return refused(write_failure(flushed.error()).code);
  // errno is read while the argument is built, before the cleanup can overwrite it.
  if (!file.close()) return refused(write_failure(errno).code);
  const auto folder = parent_path(path);
  if (!folder) return refused(ProfileError{ProfileErrorKind::Io});
  // Flushing the file does not cover its entry in the folder, so without this step a crash could
  // lose the name.
  BW_TRY_STATUS_AS(refused, flush_folder(*folder));
  return Ok<ProfileError>();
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
    // Hashes just the bytes read, since the rest of the block may still hold the previous one. An
    // empty file leaves the loop at once with size 0 and the digest of no bytes.
    if (!hash.update(std::span<const std::uint8_t>(block.data(), *read))) return profile_error(ProfileErrorKind::Io);
    digest.bytes += *read;
  }
  auto hex = hash.finish_hex();
  if (!hex) return profile_error(ProfileErrorKind::Io);
  digest.sha256 = std::move(*hex);
  return digest;
}

}  // namespace bw
