/*
 * Reads a small state file whole and replaces it through a temporary, in the order write, fsync,
 * close, rename, folder fsync. A failure before the rename removes the temporary and leaves the
 * earlier file as it was.
 */
#include "testing/demo_server/kept_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace bw::testing {
namespace {

// The state is a few executions and leases: anything larger is not ours.
constexpr std::size_t kMaxStateBytes = 16 * 1024 * 1024;

// Reads errno, so it has to run before the close or unlink that follows a failure, since either
// may overwrite it.
std::string failed(const char* step, const std::string& path) {
  return std::string(step) + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; the next turn continues from done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> read_kept_state(const std::string& path, std::string& why) {
  why.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file is the normal first start, so why stays empty and the caller can tell it from
    // a failure.
    if (errno != ENOENT) why = failed("cannot open", path);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = failed("cannot read", path);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so memory never grows more than one 64 KiB buffer past the limit.
    if (text.size() > kMaxStateBytes) {
      why = path + " is larger than a kept state can be";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

bool write_kept_state(const std::string& path, const std::string& text, std::string& why) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = failed("cannot create", temporary);
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    why = failed("cannot write", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    why = failed("cannot write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    why = failed("cannot replace", path);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself is kept only once the folder is flushed.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name such as "state.json" has an empty parent path, which means the current folder.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    why = failed("cannot flush", folder);
    if (dir >= 0) ::close(dir);
    // The new text already stands under the final name here; false says only that the rename may
    // not survive a crash.
    return false;
  }
  ::close(dir);
  return true;
}

}  // namespace bw::testing
