#pragma once
// A fresh directory for one test, removed with everything in it afterwards,
// and small file helpers for tests that work in one.
//
// The directory is made with mkdtemp under $TMPDIR (else /tmp) and `path()`
// is its real path: when TMPDIR goes through a symbolic link, the path is the
// one the kernel reports for descriptors (/proc/self/fd) and that bound files
// and directories report, and a check that refuses links on the way does not
// see one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace bw::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "bw-test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" +
                          std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
      return;
    }
    char resolved[PATH_MAX];
    if (::realpath(pattern.c_str(), resolved) == nullptr) {
      ADD_FAILURE() << "realpath failed for " << pattern;
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
      return;
    }
    path_ = resolved;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  // Empty when the directory could not be made (the test has failed then).
  const std::string& path() const { return path_; }
  std::string sub(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return sub(name); }

 private:
  std::string path_;
};

// The permission bits of `path` itself (a link is not followed), or
// 0xFFFFFFFF when it cannot be seen.
inline unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFFFFFFU;
  return static_cast<unsigned>(st.st_mode) & 07777U;
}

inline void write_text_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

inline std::string read_text_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace bw::testing
