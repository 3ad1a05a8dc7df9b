/*
 * Reads one environment variable and resolves the /proc/self/exe link, turning absence or failure
 * into an empty optional.
 */
#include "app/storage/storage_services.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace bw {

std::optional<std::string> process_environment(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> process_executable_path() {
  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and cuts long targets silently, so a full 4096-byte result counts
  // as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace bw
