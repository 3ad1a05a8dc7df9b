#pragma once
// A fresh application folder with its own layout value and locks: the
// storage services the admission and the worker start run on.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/storage_services.h"
#include "core/util/random.h"
#include "platform/locks/named_mutex.h"
#include "testing/temp_dir.h"

namespace bw::testing {

struct FreshInstallation {
  FreshInstallation() : locks(LockDirectory::open(root.path() + "/locks", std::chrono::milliseconds(5)).value()) {
    std::filesystem::create_directories(root.path() + "/app");
  }
  StorageServices services() const {
    const std::string executable = root.path() + "/app/brackenway";
    return StorageServices{LayoutRegistry(root.path() + "/config"), &locks, 200, &system_random(),
                           [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
                           [executable]() -> std::optional<std::string> { return executable; }};
  }
  // Where the admission puts the profile of a fresh installation.
  std::string profile_folder() const { return root.path() + "/app/data/profile"; }

  TempDir root;
  LockDirectory locks;
};

// The application folder made under `folder`, as an owner unpacks it on a
// disk of its own (TMPDIR names the folder for the moment it is made).
inline std::unique_ptr<FreshInstallation> fresh_installation_under(const std::string& folder) {
  const char* before = std::getenv("TMPDIR");
  const std::optional<std::string> kept = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TMPDIR", folder.c_str(), 1);
  auto made = std::make_unique<FreshInstallation>();
  if (kept) {
    ::setenv("TMPDIR", kept->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  return made;
}

}  // namespace bw::testing
