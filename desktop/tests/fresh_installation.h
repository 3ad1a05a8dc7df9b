#pragma once
// A fresh application folder with its own layout value and locks: the
// storage services the admission and the worker start run on.

#include <chrono>
#include <filesystem>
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

}  // namespace bw::testing
