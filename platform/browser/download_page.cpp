#include "platform/browser/download_page.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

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
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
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

PlatformStatus open_product_page(std::string_view address, std::string_view opener) {
  if (!is_product_page_address(address)) return Err{PlatformError::Unsafe};
  if (opener.empty() || opener.find('\0') != std::string_view::npos) {
    return Err{PlatformError::InvalidInput};
  }
  std::string program(opener);
  std::string page(address);
  char* argv[] = {program.data(), page.data(), nullptr};

  // No shell: the program gets the address as its single argument. Every
  // descriptor above 2 is closed in the child, whatever its close-on-exec
  // flag: one opened by a library without it would otherwise hand the
  // program a file or a lock of ours.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return Err{PlatformError::Io};
  pid_t child = 0;
  int spawned = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spawned == 0) {
    spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Err{PlatformError::Io};

  // The opener may stay until the browser is up; reap it off this thread.
  try {
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; the page still opens.
  }
  return Ok<PlatformError>();
}

}  // namespace bw
