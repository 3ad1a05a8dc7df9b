#include "client/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

namespace bw {
namespace {

SettingsError file_error(SettingsErrorKind kind) {
  return SettingsError{kind, std::string()};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string join_path(std::string_view directory, std::string_view name) {
  if (directory.empty()) directory = ".";
  const bool separator = directory.back() != '/';
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  if (separator) path.push_back('/');
  path.append(name);
  return path;
}

// The file's bytes, nothing when it does not exist, or an error.
Result<std::optional<std::string>, SettingsError> read_bounded(const std::string& path) {
  // O_NONBLOCK so that a FIFO planted under the name cannot hang start-up;
  // it is refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err{file_error(SettingsErrorKind::Unreadable)};
  }
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Err{file_error(SettingsErrorKind::Unreadable)};
  }
  std::string bytes;
  bytes.resize(kMaxSettingsFileBytes + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{file_error(SettingsErrorKind::Unreadable)};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxSettingsFileBytes) return Err{file_error(SettingsErrorKind::TooLarge)};
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

SettingsResult load_client_settings(const std::string& directory) {
  auto bytes = read_bounded(join_path(directory, kSettingsFileName));
  if (!bytes.ok()) return Err{bytes.error()};
  if (!bytes->has_value()) return default_client_settings();
  auto settings = parse_client_settings(**bytes);
  if (!settings.ok()) return settings;
  if (settings->ca_bundle && settings->ca_bundle->front() != '/') {
    settings->ca_bundle = join_path(directory, *settings->ca_bundle);
  }
  return settings;
}

Result<std::string, SettingsError> executable_directory() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    return Err{file_error(SettingsErrorKind::Unreadable)};
  }
  path.resize(static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Err{file_error(SettingsErrorKind::Unreadable)};
  if (slash == 0) return std::string("/");
  path.resize(slash);
  return path;
}

SettingsResult load_settings_beside_executable() {
  auto directory = executable_directory();
  if (!directory.ok()) return Err{directory.error()};
  return load_client_settings(*directory);
}

}  // namespace bw
