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

// `member` is empty for the settings file itself.
SettingsError file_error(SettingsErrorKind kind, std::string_view member = {}) {
  return SettingsError{kind, std::string(member)};
}

constexpr std::string_view kBundleMember = "ca_bundle";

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

// The file's bytes, nothing when it does not exist, or an error for `member`
// (empty: the settings file). These files decide where traffic goes and whom
// it trusts, so the file is refused when it is a symbolic link, when group or
// others may write to it, or when someone other than this user or root owns
// it. The checks look at the opened descriptor, so the file read is the file
// checked.
Result<std::optional<std::string>, SettingsError> read_trusted_file(const std::string& path,
                                                                    std::size_t limit,
                                                                    std::string_view member) {
  // O_NONBLOCK so that a FIFO planted under the name cannot hang start-up;
  // it is refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return Err{file_error(SettingsErrorKind::SymbolicLink, member)};
    return Err{file_error(SettingsErrorKind::Unreadable, member)};
  }
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Err{file_error(SettingsErrorKind::Unreadable, member)};
  }
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return Err{file_error(SettingsErrorKind::ForeignOwner, member)};
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Err{file_error(SettingsErrorKind::WritableByOthers, member)};
  }
  std::string bytes;
  bytes.resize(limit + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{file_error(SettingsErrorKind::Unreadable, member)};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) return Err{file_error(SettingsErrorKind::TooLarge, member)};
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<std::optional<std::string>, SettingsError> read_trusted_settings_file(const std::string& path,
                                                                             std::size_t limit,
                                                                             std::string_view member) {
  return read_trusted_file(path, limit, member);
}

SettingsResult load_client_settings(const std::string& directory) {
  auto bytes = read_trusted_file(join_path(directory, kSettingsFileName), kMaxSettingsFileBytes,
                                 std::string_view());
  if (!bytes.ok()) return Err{bytes.error()};
  if (!bytes->has_value()) return default_client_settings();
  auto settings = parse_client_settings(**bytes);
  if (!settings.ok()) return settings;
  if (settings->ca_bundle) {
    if (settings->ca_bundle->front() != '/') {
      settings->ca_bundle = join_path(directory, *settings->ca_bundle);
    }
    // Read now, under the same checks, and handed to the agent as bytes: a
    // bundle named but missing is refused at start-up, not at every call.
    auto bundle = read_trusted_file(*settings->ca_bundle, kMaxCaBundleBytes, kBundleMember);
    if (!bundle.ok()) return Err{bundle.error()};
    if (!bundle->has_value() || (*bundle)->empty()) {
      return Err{file_error(SettingsErrorKind::Unreadable, kBundleMember)};
    }
    settings->ca_bundle_pem = std::move(**bundle);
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
