#pragma once
// What the storage operations reach outside the data folder: the per-user
// layout value, the storage lock, the random source, the environment and
// the running executable's path. Start-up passes the real ones; tests pass
// their own folders, environment and executable path.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/random.h"
#include "platform/layout/layout_value.h"
#include "platform/locks/named_mutex.h"
#include "platform/locks/storage_lock.h"

namespace bw {

struct StorageServices {
  LayoutRegistry registry;
  const LockDirectory* locks = nullptr;  // not owned
  std::uint32_t lock_wait_ms = kStorageLockWaitMs;
  RandomSource* random = &system_random();
  // The value of an environment variable, or none when it is not set.
  std::function<std::optional<std::string>(std::string_view)> environment;
  // The running executable's path, or none when it cannot be read.
  std::function<std::optional<std::string>()> executable_path;
};

// The process's environment (getenv) and /proc/self/exe.
std::optional<std::string> process_environment(std::string_view name);
std::optional<std::string> process_executable_path();

}  // namespace bw
