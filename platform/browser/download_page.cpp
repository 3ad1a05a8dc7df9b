#include "platform/browser/download_page.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/util/ascii.h"
#include "platform/process/detached_start.h"
#include "platform/process/open_file_limit.h"

extern char** environ;

namespace bw {
namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::size_t kMaxHostLength = 253;

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  const auto value = ascii_digits_value(port, 65535);
  return value && *value >= 1;
}

// The program that is handed the address runs as the owner, so it must be
// one that only `owner` (root) could have put there.
PlatformStatus check_opener(const std::string& path, std::uint32_t owner) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return Err{errno == ENOENT || errno == ENOTDIR ? PlatformError::NotFound : PlatformError::Io};
  }
  if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    return Err{PlatformError::Unsafe};
  }
  if (status.st_uid != owner || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Err{PlatformError::Unsafe};
  return Ok<PlatformError>();
}

}  // namespace

bool is_product_page_address(std::string_view address) {
  if (address.size() <= kScheme.size() + kProductPagePath.size()) return false;
  if (address.substr(0, kScheme.size()) != kScheme) return false;
  if (address.substr(address.size() - kProductPagePath.size()) != kProductPagePath) return false;
  std::string_view authority = address.substr(
      kScheme.size(), address.size() - kScheme.size() - kProductPagePath.size());
  std::string_view host = authority;
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!is_port(authority.substr(colon + 1))) return false;
  }
  if (host.empty() || host.size() > kMaxHostLength) return false;
  if (host.front() == '.' || host.front() == '-' || host.back() == '.') return false;
  for (char c : host) {
    if (!is_host_character(c)) return false;
  }
  return host.find("..") == std::string_view::npos;
}

PlatformStatus open_product_page(std::string_view address, std::string_view opener,
                                 std::uint32_t opener_owner) {
  if (!is_product_page_address(address)) return Err{PlatformError::Unsafe};
  if (opener.empty() || opener.front() != '/' || opener.find('\0') != std::string_view::npos) {
    return Err{PlatformError::InvalidInput};
  }
  std::string program(opener);
  std::string page(address);
  BW_TRY_STATUS(check_opener(program, opener_owner));
  char* argv[] = {program.data(), page.data(), nullptr};

  return start_detached(
      [](int report_fd, void* context) {
        char** held = static_cast<char**>(context);
        // No shell: the program gets the address as its single argument.
        // Every descriptor above 2 closes on exec, whatever its own flag: one
        // opened by a library without it would otherwise hand the program a
        // file or a lock of ours. The report pipe stays open until the exec.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) report_start_failure(report_fd);
        // The opener and the browser it starts get the session's open-file
        // limit, not the one this program raised for itself.
        restore_started_open_file_limit();
        ::execve(held[0], held, environ);
      },
      argv);
}

}  // namespace bw
