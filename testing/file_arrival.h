#pragma once
// Waiting for a file that another process publishes (by rename) into a
// folder: woken by the folder's change events, never by a timer. Watch
// before starting the process, so the arrival cannot be missed.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace bw::testing {

class FileArrival {
 public:
  explicit FileArrival(const std::string& folder) : folder_(folder) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileArrival() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileArrival(const FileArrival&) = delete;
  FileArrival& operator=(const FileArrival&) = delete;

  bool watching() const { return fd_ >= 0; }

  // The file's text once `name` exists in the folder; nothing when no
  // change came for `give_up_ms` (a broken publisher must not hang the run).
  std::optional<std::string> wait(const std::string& name, int give_up_ms = 30'000) {
    const std::string path = folder_ + "/" + name;
    for (;;) {
      if (std::filesystem::exists(path)) {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
      }
      if (fd_ < 0) return std::nullopt;
      pollfd ready{fd_, POLLIN, 0};
      const int woken = ::poll(&ready, 1, give_up_ms);
      if (woken < 0 && errno == EINTR) continue;
      if (woken <= 0) return std::nullopt;
      alignas(inotify_event) char events[4096];
      while (::read(fd_, events, sizeof events) > 0) {
      }
    }
  }

 private:
  std::string folder_;
  int fd_ = -1;
};

}  // namespace bw::testing
