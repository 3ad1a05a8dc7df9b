#pragma once
// A disk that is full for one kind of file: while armed, every write SQLite's
// default VFS makes to a file whose name ends with the armed suffix fails with
// ENOSPC (SQLite answers SQLITE_FULL), and every other file is written as
// usual. Models a disk with room for the live profile's small writes but not
// for a whole new file. Header-only: the test programs link SQLite, this
// folder's library does not.

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace bw::testing {

class FullDiskForSuffix {
 public:
  // Arms the refusal for names ending with `suffix`; one at a time.
  explicit FullDiskForSuffix(std::string suffix) {
    state().suffix = std::move(suffix);
    state().refused = 0;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->xSetSystemCall == nullptr) return;
    for (Call& call : calls()) {
      call.original = vfs->xGetSystemCall(vfs, call.name);
      if (call.original != nullptr) armed_ = vfs->xSetSystemCall(vfs, call.name, call.replacement) == SQLITE_OK;
    }
  }
  ~FullDiskForSuffix() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs != nullptr && vfs->xSetSystemCall != nullptr) {
      for (Call& call : calls()) {
        if (call.original != nullptr) vfs->xSetSystemCall(vfs, call.name, call.original);
      }
    }
    state().suffix.clear();
  }
  FullDiskForSuffix(const FullDiskForSuffix&) = delete;
  FullDiskForSuffix& operator=(const FullDiskForSuffix&) = delete;

  bool armed() const { return armed_; }
  // Writes refused so far.
  static std::uint64_t refused() { return state().refused; }

 private:
  struct State {
    std::string suffix;
    std::uint64_t refused = 0;
  };
  struct Call {
    const char* name;
    sqlite3_syscall_ptr replacement;
    sqlite3_syscall_ptr original = nullptr;
  };
  static State& state() {
    static State s;
    return s;
  }
  static bool refuses(int fd) {
    const std::string& suffix = state().suffix;
    if (suffix.empty()) return false;
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    if (n <= 0) return false;
    const std::string name(path, static_cast<std::size_t>(n));
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    ++state().refused;
    errno = ENOSPC;
    return true;
  }
  template <int Index, typename... Args>
  static ssize_t forward(int fd, Args... args) {
    if (refuses(fd)) return -1;
    using Fn = ssize_t (*)(int, Args...);
    return reinterpret_cast<Fn>(calls()[Index].original)(fd, args...);
  }
  static ssize_t write_call(int fd, const void* data, size_t n) { return forward<0>(fd, data, n); }
  static ssize_t pwrite_call(int fd, const void* data, size_t n, off_t at) { return forward<1>(fd, data, n, at); }
  static ssize_t pwrite64_call(int fd, const void* data, size_t n, off64_t at) {
    return forward<2>(fd, data, n, at);
  }
  static Call (&calls())[3] {
    static Call table[3] = {{"write", reinterpret_cast<sqlite3_syscall_ptr>(&write_call)},
                            {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&pwrite_call)},
                            {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&pwrite64_call)}};
    return table;
  }

  bool armed_ = false;
};

}  // namespace bw::testing
