/*
 * Gives each test its own small machine: the test places folders, links and variables, then calls
 * services() for the bundle that the storage code reads them through. A bundle keeps copies of the
 * environment and the executable path, so set_env and set_executable reach only bundles made
 * afterwards, while files on disk are seen by earlier ones too. It also points at the world's lock
 * directory, so the world must outlive it.
 */
#pragma once
// One temporary world for the storage tests: application folders, a
// stand-in for the user's layout value, a lock directory, an environment
// and the running executable's path, all under one test directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/storage/storage_services.h"
#include "platform/locks/named_mutex.h"
#include "testing/temp_dir.h"

namespace bw::testing {

class StorageWorld {
 public:
  StorageWorld() : locks_(open_locks(dir_.sub("locks"))) {
    app_ = make_folder("app");
    executable_ = app_ + "/brackenway";
    write_text_file(executable_, "#!/bin/sh\nexit 0\n");
    ::chmod(executable_.c_str(), 0700);
  }

  // Makes missing parents too, but only the last folder is set to 0700; the others keep what the
  // umask leaves.
  std::string make_folder(const std::string& name) {
    const std::string path = dir_.sub(name);
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0700);
    return path;
  }

  StorageServices services() const {
    StorageServices s{LayoutRegistry(dir_.sub("config")), locks_ ? &*locks_ : nullptr, 200, &system_random(),
                      nullptr, nullptr};
    const std::map<std::string, std::string> environment = environment_;
    s.environment = [environment](std::string_view name) -> std::optional<std::string> {
      auto found = environment.find(std::string(name));
      // An unset name gives nothing, while a name set to "" gives an empty text. The refusal of an
      // empty override rests on that difference.
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    const std::string executable = executable_;
    s.executable_path = [executable]() -> std::optional<std::string> { return executable; };
    return s;
  }

  void set_env(const std::string& name, const std::string& value) { environment_[name] = value; }
  void set_executable(const std::string& path) { executable_ = path; }

  const std::string& app() const { return app_; }
  const std::string& executable() const { return executable_; }
  std::string path(const std::string& name) const { return dir_.sub(name); }
  std::string layout_value_path() const { return dir_.sub("config") + "/Velmorant/Brackenway/Layout"; }

 private:
  // A lock directory that cannot be opened becomes nullopt, and services() then passes a null
  // pointer.
  static std::optional<LockDirectory> open_locks(const std::string& path) {
    auto opened = LockDirectory::open(path, std::chrono::milliseconds(5));
    if (!opened) return std::nullopt;
    return std::move(opened).value();
  }

  // Must stay before locks_, which is opened inside this directory by the constructor; members are
  // initialised in the order they are declared.
  TempDir dir_{"bw-storage"};
  std::optional<LockDirectory> locks_;
  std::map<std::string, std::string> environment_;
  std::string app_;
  std::string executable_;
};

}  // namespace bw::testing
