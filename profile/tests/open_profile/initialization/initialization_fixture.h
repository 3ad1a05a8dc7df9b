#pragma once
// A parent folder for new profiles, the current user's protection, and the
// folder's entries as names, inodes and bytes, so that a test can tell a
// refusal that changed nothing from a resumption that kept every file.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "core/util/sha.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/open_profile/initialization/native_initialization.h"
#include "profile/open_profile/initialization/profile_creation.h"
#include "testing/fake_random.h"
#include "testing/temp_dir.h"

namespace bw::init_test {

struct Entry {
  ino_t inode = 0;
  std::string bytes;  // empty for anything but a regular file
  friend bool operator==(const Entry&, const Entry&) = default;
};
using FolderSnapshot = std::map<std::string, Entry>;

inline FolderSnapshot snapshot_folder(const std::string& folder) {
  FolderSnapshot out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    out[name] = Entry{st.st_ino, S_ISREG(st.st_mode) ? testing::read_text_file(path) : std::string()};
  }
  ::closedir(dir);
  return out;
}

inline std::optional<ProfileErrorKind> profile_kind(const StorageError& error) {
  if (error.kind != StorageErrorKind::Profile) return std::nullopt;
  return error.profile.kind;
}

template <class R>
std::optional<ProfileErrorKind> refused_kind(const R& result) {
  if (result.ok()) return std::nullopt;
  return profile_kind(result.error());
}

class InitializationTest : public ::testing::Test {
 public:
  std::string profile() const { return dir_ / "profile"; }
  std::string file(std::string_view name) const { return profile() + "/" + std::string(name); }

  StorageResult<NativeProfile> create() { return initialize_new_profile(protection_, random_, profile()); }

  // The recovery command: the folder's intent read back and every step not
  // yet run completed.
  StorageResult<NativeProfile> recover() {
    auto folder = bind_directory_path(profile());
    if (!folder) return storage_error(folder.error());
    auto intent_file = read_file_binding(file(kInitializationIntentFile));
    if (!intent_file) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
    auto intent = read_initialization_intent(*intent_file);
    if (!intent) return Err{intent.error()};
    if (auto stage = verify_initialization_identity_stage(protection_, *intent, *folder); !stage) {
      return Err{stage.error()};
    }
    return complete_native_initialization(protection_, *folder, *intent, std::move(*intent_file));
  }

  StorageResult<NativeProfile> open() {
    auto opened = open_native_profile(protection_, profile());
    if (!opened) return Err{opened.error()};
    if (auto* native = std::get_if<NativeProfile>(&*opened)) return std::move(*native);
    return storage_error(StorageErrorKind::Changed);
  }

  // The credential selection recovery: the store opened and the last stage
  // run with the roll-forward of an interrupted selection allowed.
  StorageResult<NativeProfile> recover_credentials() {
    auto store = open_customer_database(profile());
    if (!store) return Err{store.error()};
    return resume_native_initialization(protection_, std::move(*store), FinishMode::RecoverCredentials);
  }

  testing::TempDir dir_{"bw-init"};
  testing::ScriptedRandom random_;
  UserProtection protection_{dir_.path() + "/user-key", random_};
};

}  // namespace bw::init_test
