#pragma once
// What the window shows of the storage admission at start-up: the refusal's
// sentence and flags, or the admitted profile's paths.

#include <optional>
#include <string>

namespace bw {

struct StorageRefusalView {
  std::string message;
  bool refused = false;         // the storage must be migrated
  bool needs_recovery = false;  // the storage needs attention before anything runs
  std::optional<std::string> application_folder;  // the other application folder that holds the storage
};

struct AdmittedStorageView {
  std::string profile_folder;
  std::string nonce_store_path;
  std::optional<std::string> earlier_location;  // the earlier location's path, when there is one
  bool copy_import_mode = false;                // the earlier location still has to be imported
};

}  // namespace bw
