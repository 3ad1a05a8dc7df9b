#include "platform/files/bound_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/paths/errno_kind.h"
#include "platform/paths/path_rules.h"

namespace bw {

namespace {

enum class LockMode { Shared, Exclusive };

// Failures of the open itself. A link in the last component (O_NOFOLLOW) and
// a directory opened for writing are objects of the wrong kind.
PlatformError open_error(int error_number) {
  if (error_number == ELOOP || error_number == EISDIR) return PlatformError::Unsafe;
  return platform_error_from_errno(error_number);
}

// Opens without following a link in the last component and without
// blocking (a FIFO would otherwise wait for a writer), takes the lock that
// stands in for the share mode, then makes reads and writes blocking again.
PlatformResult<UniqueFd> open_locked(std::string_view path, int access, bool create_new, LockMode lock) {
  if (!is_safe_absolute_path(path)) return Err{PlatformError::Unsafe};
  const std::string text(path);
  int flags = access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (create_new) flags |= O_CREAT | O_EXCL;
  int raw = -1;
  do {
    raw = ::open(text.c_str(), flags, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Err{open_error(errno)};
  UniqueFd fd(raw);
  const int operation = (lock == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc = 0;
  do {
    rc = ::flock(fd.get(), operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Err{platform_error_from_errno(errno)};
  const int current = ::fcntl(fd.get(), F_GETFL);
  if (current < 0 || ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
    return Err{PlatformError::Io};
  }
  return fd;
}

// Unlinks `path` while it still names the file open as `fd`, never what
// took the name meanwhile.
void remove_created_file(std::string_view path, int fd) {
  const std::string text(path);
  struct stat created {};
  struct stat named {};
  if (::fstat(fd, &created) != 0 || ::lstat(text.c_str(), &named) != 0) return;
  if (!S_ISREG(named.st_mode) || named.st_dev != created.st_dev || named.st_ino != created.st_ino) return;
  (void)::unlink(text.c_str());
}

// A new directory entry is durable only once its directory is flushed.
PlatformStatus flush_parent_directory(std::string_view path) {
  const auto parent = parent_path(path);
  if (!parent) return Err{PlatformError::Unsafe};
  const int raw = ::open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return Err{platform_error_from_errno(errno)};
  const UniqueFd directory(raw);
  if (::fsync(directory.get()) != 0) return Err{platform_error_from_errno(errno)};
  return Ok<PlatformError>();
}

PlatformResult<BoundFile> open_and_bind(std::string_view path, int access, LockMode lock) {
  BW_TRY(auto fd, open_locked(path, access, false, lock));
  return bind_open_file(std::move(fd));
}

}  // namespace

BoundFile::BoundFile(UniqueFd fd, const HandleIdentity& identity)
    : fd_(std::move(fd)),
      path_(identity.final_path),
      file_index_(identity.file_index),
      volume_serial_(identity.volume_serial) {}

void BoundFile::take_renamed_identity(const HandleIdentity& identity) {
  path_ = identity.final_path;
  file_index_ = identity.file_index;
  volume_serial_ = identity.volume_serial;
}

PlatformResult<BoundFile> bind_open_file(UniqueFd fd) {
  BW_TRY(auto identity, read_regular_file_identity(fd.get()));
  return BoundFile(std::move(fd), identity);
}

PlatformResult<BoundFile> open_file_shared_read(std::string_view path) {
  return open_and_bind(path, O_RDONLY, LockMode::Shared);
}

PlatformResult<BoundFile> open_file_exclusive_read(std::string_view path) {
  return open_and_bind(path, O_RDONLY, LockMode::Shared);
}

PlatformResult<BoundFile> open_file_for_update(std::string_view path) {
  return open_and_bind(path, O_RDWR, LockMode::Exclusive);
}

PlatformResult<BoundFile> create_new_file_no_follow(std::string_view path) {
  BW_TRY(auto fd, open_locked(path, O_RDWR, true, LockMode::Shared));
  BW_TRY_STATUS(flush_handle(fd.get()));
  BW_TRY_STATUS(flush_parent_directory(path));
  return bind_open_file(std::move(fd));
}

PlatformResult<UniqueFd> open_update_handle(std::string_view path, bool create_new) {
  return open_locked(path, O_RDWR, create_new, LockMode::Exclusive);
}

PlatformStatus recheck_bound_file(BoundFile& file) {
  if (!file.bound()) return Err{PlatformError::NotBound};
  auto identity = read_regular_file_identity(file.handle());
  if (!identity) {
    file.unbind();
    return Err{identity.error()};
  }
  if (identity->volume_serial != file.volume_serial() || identity->file_index != file.file_index() ||
      !paths_equal_by_components(identity->final_path, file.path())) {
    file.unbind();
    return Err{PlatformError::Changed};
  }
  return Ok<PlatformError>();
}

PlatformResult<SecretBytes> read_bound_file(BoundFile& file, std::size_t limit) {
  if (limit < 1 || limit > kMaxBoundFileRead) return Err{PlatformError::InvalidInput};
  BW_TRY_STATUS(recheck_bound_file(file));
  struct stat st {};
  if (::fstat(file.handle(), &st) != 0 || st.st_size < 0) {
    file.unbind();
    return Err{PlatformError::Io};
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return Err{PlatformError::InvalidInput};
  if (::lseek(file.handle(), 0, SEEK_SET) != 0) {
    file.unbind();
    return Err{PlatformError::Io};
  }
  // Room for one byte more than the size, so a file that grew is noticed;
  // never more than limit + 1 bytes in all. Growing goes through the wiping
  // allocator, so no copy of the content is left behind unwiped.
  const std::size_t most = limit + 1;
  SecretBytes buffer(std::min<std::size_t>(most, static_cast<std::size_t>(size) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) {
      if (buffer.size() == most) break;
      buffer.resize(std::min(most, buffer.size() * 2));
    }
    const ssize_t n = ::read(file.handle(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      file.unbind();
      return Err{PlatformError::Io};
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return Err{PlatformError::InvalidInput};
  buffer.resize(filled);
  BW_TRY_STATUS(recheck_bound_file(file));
  return buffer;
}

PlatformResult<BoundFile> write_new_file_verified(std::string_view path,
                                                  std::span<const std::uint8_t> data) {
  if (data.empty() || data.size() > kMaxBoundFileRead) return Err{PlatformError::InvalidInput};
  BW_TRY(auto fd, open_update_handle(path, true));
  auto written = write_all(fd.get(), data);
  if (written) written = flush_handle(fd.get());
  // A part-written file would stand for a record nobody wrote and refuse
  // every later try at its name (a full disk is the usual cause).
  if (!written) remove_created_file(path, fd.get());
  BW_TRY_STATUS(written);
  BW_TRY_STATUS(flush_parent_directory(path));
  BW_TRY(auto file, bind_open_file(std::move(fd)));
  BW_TRY(auto read_back, read_bound_file(file, kMaxBoundFileRead));
  const bool same = read_back.size() == data.size() &&
                    std::equal(read_back.begin(), read_back.end(), data.begin());
  if (!same) {
    file.unbind();
    return Err{PlatformError::Changed};
  }
  return file;
}

FileBinding file_binding_of(const BoundFile& file) {
  return FileBinding{file.volume_serial(), file.file_index(), file.path()};
}

PlatformStatus write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{platform_error_from_errno(errno)};
    if (n == 0) return Err{PlatformError::Io};
    done += static_cast<std::size_t>(n);
  }
  return Ok<PlatformError>();
}

PlatformResult<std::size_t> read_full(int fd, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{PlatformError::Io};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

PlatformStatus flush_handle(int fd) {
  // A flush may be the first to find the volume full (delayed allocation,
  // a network file system).
  if (::fsync(fd) != 0) return Err{platform_error_from_errno(errno)};
  return Ok<PlatformError>();
}

}  // namespace bw
