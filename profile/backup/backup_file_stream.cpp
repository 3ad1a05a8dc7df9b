/*
 * Streams files in fixed chunks, so memory use does not grow with file size, testing the stop
 * control and a byte limit as it goes. One function hashes a file opened by path; the other copies
 * a file the caller already holds into a new one, with a recheck of the source before and after. A
 * failed copy leaves its partial destination to the caller.
 */
#include "profile/backup/backup_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/files/early_writeback.h"
#include "platform/files/unique_fd.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/backup_stop.h"
#include "core/util/streaming_sha256.h"

namespace bw {
namespace {

constexpr std::size_t kChunkBytes = 65536;

UniqueFd open_for_reading(const std::string& path) {
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  return UniqueFd(raw);
}

}  // namespace

// Closing a descriptor drops all POSIX locks this process has on that file, SQLite's included, so
// no connection may have it open.
StorageResult<BackupFileDigest> hash_backup_file_bounded(std::string_view path, std::uint64_t limit,
                                                         const CopyControl& control) {
  const UniqueFd fd = open_for_reading(std::string(path));
  if (fd.get() < 0) return storage_error(StorageErrorKind::Io);
  if (control.cancel && control.cancel->load()) return storage_error(StorageErrorKind::Cancelled);
  StreamingSha256 hash;
  std::vector<std::uint8_t> chunk(kChunkBytes);
  BackupFileDigest digest;
  for (;;) {
    // Only an expired deadline stops here; cancellation is tested on its own, before the first
    // chunk and after each one.
    if (auto stop = backup_stop(control); stop && stop->kind == StorageErrorKind::DeadlineExpired) {
      return Err{*stop};
    }
    auto read = read_full(fd.get(), chunk);
    if (!read) return storage_error(StorageErrorKind::Io);
    if (*read == 0) break;
    digest.bytes += *read;
    if (digest.bytes > limit) return storage_error(StorageErrorKind::Changed);
    if (!hash.update(std::span<const std::uint8_t>(chunk.data(), *read))) return storage_error(StorageErrorKind::Io);
    if (control.cancel && control.cancel->load()) return storage_error(StorageErrorKind::Cancelled);
  }
  auto hex = hash.finish_hex();
  if (!hex) return storage_error(StorageErrorKind::Io);
  digest.sha256 = std::move(*hex);
  return digest;
}

StorageResult<std::uint64_t> copy_held_file_bounded(BoundFile& source, std::string_view destination,
                                                    std::uint64_t limit, const CopyControl& control) {
  // Done before the destination is created, so a changed source leaves no new file behind.
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(source));
  const std::string path(destination);
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return storage_write_failure(errno);
  const UniqueFd out(raw);
  std::vector<std::uint8_t> chunk(kChunkBytes);
  std::uint64_t total = 0;
  // The disk writes while the copy goes on; the flush at the end waits for
  // the rest.
  WritebackPacer pacer(out.get(), kWritebackEveryBytes);
  for (;;) {
    if (auto stop = backup_stop(control)) return Err{*stop};
    // Positioned reads through the held descriptor: the file is never opened
    // by name again, and the held descriptor's offset is not moved.
    ssize_t read = -1;
    do {
      read = ::pread(source.handle(), chunk.data(), chunk.size(), static_cast<off_t>(total));
    } while (read < 0 && errno == EINTR);
    if (read < 0) return storage_error(StorageErrorKind::Io);
    if (read == 0) break;
    const auto count = static_cast<std::size_t>(read);
    total += count;
    // Tested before the write: with a limit of 100000 and a larger file, 65536 bytes are written,
    // then a full second chunk makes 131072 and is refused. The error reports the bytes read so
    // far, not the file's size.
    if (total > limit) return Err{backup_limit(backup_bound::kDatabase, total, limit)};
    BW_TRY_STATUS_AS(storage_write_failure, write_all(out.get(), std::span<const std::uint8_t>(chunk.data(), count)));
    pacer.wrote(count);
  }
  // Delayed write errors can surface only at the flush, so success is not reported before it.
  BW_TRY_STATUS_AS(storage_write_failure, flush_handle(out.get()));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(source));
  return total;
}

}  // namespace bw
