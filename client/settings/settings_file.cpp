#include "client/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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
  ~Descriptor() { reset(-1); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Symbolic links followed on the way to one file, as the kernel allows.
constexpr int kMaxFolderLinks = 40;

// The names of `path` pushed onto `pending` (the next one to walk last),
// empty names and "." left out.
void push_names(std::vector<std::string>& pending, std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = end + 1;
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(std::move(*it));
}

// A folder on the way to a trusted file: someone who may write it could put
// another file under our name. So it is owned by this user or root, and no
// one else may write it, unless it is root's and sticky (as /tmp is), where
// others may add names but never replace ours.
std::optional<SettingsErrorKind> folder_fault(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return SettingsErrorKind::Unreadable;
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return SettingsErrorKind::FolderForeignOwner;
  const bool shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool roots_sticky = (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
  if (shared && !roots_sticky) return SettingsErrorKind::FolderWritableByOthers;
  return std::nullopt;
}

int open_root() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The folder that holds the file's last name, reached from "/" one name at a
// time through descriptors, each folder checked on the way. A symbolic link
// to a folder is followed rather than refused (system bundles often sit
// behind one, and merged /usr makes /bin one): the link can only be changed
// by who may write the folder holding it, which was checked, and every
// folder of its target is checked in turn. A sticky folder open to all lets
// anyone add a name, so there a link is followed only when link_allowed
// says so, and is refused otherwise, whether or not the file exists.
// Nothing when a folder on the way
// does not exist. The first folder fault is kept in `fault`: it refuses the
// file only when the file exists, since a missing file reads nothing.
struct ReachedFolder {
  Descriptor folder{-1};
  std::string name;
  std::optional<SettingsErrorKind> fault;
};

Result<std::optional<ReachedFolder>, SettingsErrorKind> reach_folder(const std::string& path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    std::string here(PATH_MAX, '\0');
    if (::getcwd(here.data(), here.size()) == nullptr) return Err{SettingsErrorKind::Unreadable};
    absolute = here.c_str();
    absolute.push_back('/');
  }
  absolute.append(path);
  std::vector<std::string> pending;
  push_names(pending, absolute);
  if (pending.empty()) return Err{SettingsErrorKind::Unreadable};

  std::optional<ReachedFolder> reached(std::in_place);
  reached->folder.reset(open_root());
  if (reached->folder.get() < 0) return Err{SettingsErrorKind::Unreadable};
  reached->fault = folder_fault(reached->folder.get());
  int links = 0;
  while (pending.size() > 1) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    Descriptor entry(::openat(reached->folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) {
      if (errno == ENOENT) return std::optional<ReachedFolder>();
      return Err{SettingsErrorKind::Unreadable};
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return Err{SettingsErrorKind::Unreadable};
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxFolderLinks) return Err{SettingsErrorKind::Unreadable};
      struct stat folder_info {};
      if (::fstat(reached->folder.get(), &folder_info) != 0) return Err{SettingsErrorKind::Unreadable};
      if (!link_allowed(folder_info, info, ::geteuid())) return Err{SettingsErrorKind::FolderForeignOwner};
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(entry.get(), "", target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return Err{SettingsErrorKind::Unreadable};
      }
      target.resize(static_cast<std::size_t>(length));
      push_names(pending, target);
      if (target.front() == '/') {
        reached->folder.reset(open_root());
        if (reached->folder.get() < 0) return Err{SettingsErrorKind::Unreadable};
        if (!reached->fault) reached->fault = folder_fault(reached->folder.get());
      }
      if (pending.empty()) return Err{SettingsErrorKind::Unreadable};
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return Err{SettingsErrorKind::Unreadable};
    reached->folder.reset(entry.release());
    if (!reached->fault) reached->fault = folder_fault(reached->folder.get());
  }
  reached->name = std::move(pending.back());
  return reached;
}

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
// it, and so is a file in a folder that fails the same test (reach_folder),
// as OpenSSH's StrictModes does. The checks look at the opened descriptors,
// so the file read is the file checked.
Result<std::optional<std::string>, SettingsError> read_trusted_file(const std::string& path,
                                                                    std::size_t limit,
                                                                    std::string_view member) {
  const auto as_member = [member](SettingsErrorKind kind) { return file_error(kind, member); };
  BW_TRY_AS(as_member, auto reached, reach_folder(path));
  if (!reached.has_value()) return std::optional<std::string>();
  const ReachedFolder& at = *reached;
  // O_NONBLOCK so that a FIFO planted under the name cannot hang start-up;
  // it is refused below as not a regular file.
  const int fd = ::openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return Err{file_error(SettingsErrorKind::SymbolicLink, member)};
    return Err{file_error(SettingsErrorKind::Unreadable, member)};
  }
  Descriptor file(fd);
  if (at.fault) return Err{file_error(*at.fault, member)};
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
  // The text is kept for the process's life (the CA bundle is): without
  // this it would hold the whole read buffer, up to the limit.
  bytes.shrink_to_fit();
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

bool link_allowed(const struct stat& folder, const struct stat& link, uid_t euid) {
  constexpr mode_t kStickyForAll = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & kStickyForAll) != kStickyForAll) return true;
  return link.st_uid == euid || link.st_uid == folder.st_uid;
}

Result<std::optional<std::string>, SettingsError> read_trusted_settings_file(const std::string& path,
                                                                             std::size_t limit,
                                                                             std::string_view member) {
  return read_trusted_file(path, limit, member);
}

SettingsResult load_client_settings(const std::string& directory) {
  BW_TRY(auto bytes, read_trusted_file(join_path(directory, kSettingsFileName), kMaxSettingsFileBytes,
                                       std::string_view()));
  if (!bytes.has_value()) return default_client_settings();
  BW_TRY(auto settings, parse_client_settings(*bytes));
  if (settings.ca_bundle) {
    if (settings.ca_bundle->front() != '/') {
      settings.ca_bundle = join_path(directory, *settings.ca_bundle);
    }
    // Read now, under the same checks, and handed to the agent as bytes: a
    // bundle named but missing is refused at start-up, not at every call.
    BW_TRY(auto bundle, read_trusted_file(*settings.ca_bundle, kMaxCaBundleBytes, kBundleMember));
    if (!bundle.has_value() || (bundle)->empty()) {
      return Err{file_error(SettingsErrorKind::Unreadable, kBundleMember)};
    }
    settings.ca_bundle_pem = std::move(*bundle);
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
  BW_TRY(auto directory, executable_directory());
  return load_client_settings(directory);
}

}  // namespace bw
