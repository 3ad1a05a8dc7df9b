/*
 * Checks where locks, the layout value and protection keys are placed for given environment
 * variables. Each test changes the process environment through an EnvScope, whose destructor puts
 * the old values back, so the tests do not affect each other. Only the resulting paths are
 * compared.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/layout/layout_value.h"
#include "platform/locks/named_mutex.h"
#include "platform/protect/user_protection.h"
#include "platform/user/user_directories.h"

namespace bw {
namespace {

// Sets or unsets environment variables for one test and restores them.
class EnvScope {
 public:
  // A null value unsets the variable. The old value has to be saved before the change.
  void set(const char* name, const char* value) {
    remember(name);
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    // Newest first matters when one name was set several times: the first test saves
    // XDG_RUNTIME_DIR three times, and the oldest entry, the real original, must be written last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* old = std::getenv(name);
    // Copied into a string because a later setenv may invalidate the pointer from getenv. nullopt
    // keeps "unset" apart from "set but empty".
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DefaultDirectories, LocksLiveInTheRuntimeDirectoryElseTheCache) {
  EnvScope env;
  env.set("XDG_RUNTIME_DIR", "/run/user/1000");
  env.set("HOME", "/home/owner");
  EXPECT_EQ(*LockDirectory::default_path(), "/run/user/1000/velmorant-brackenway");
  env.set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(*LockDirectory::default_path(), "/home/owner/.cache/velmorant-brackenway/locks");
  env.set("XDG_RUNTIME_DIR", "relative/run");  // not absolute: ignored
  EXPECT_EQ(*LockDirectory::default_path(), "/home/owner/.cache/velmorant-brackenway/locks");
}

TEST(DefaultDirectories, LayoutValueLivesInTheConfigDirectory) {
  EnvScope env;
  env.set("XDG_CONFIG_HOME", "/home/owner/conf");
  env.set("HOME", "/home/owner");
  EXPECT_EQ(LayoutRegistry::for_current_user()->root(), "/home/owner/conf");
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(LayoutRegistry::for_current_user()->root(), "/home/owner/.config");
  env.set("HOME", nullptr);  // the passwd entry's home then
  const struct passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(LayoutRegistry::for_current_user()->root(), std::string(entry->pw_dir) + "/.config");
}

TEST(DefaultDirectories, ProtectionKeysLiveInTheConfigDirectory) {
  EnvScope env;
  // The trailing slash must not be doubled in the joined path.
  env.set("XDG_CONFIG_HOME", "/cfg/");
  EXPECT_EQ(*default_protection_key_directory(), "/cfg/velmorant-brackenway");
  env.set("XDG_CONFIG_HOME", "relative");  // not absolute: ignored
  env.set("HOME", "/home/owner");
  EXPECT_EQ(*default_protection_key_directory(), "/home/owner/.config/velmorant-brackenway");
  // The key directory and the general config directory fall back in the same way.
  EXPECT_EQ(*config_directory(), "/home/owner/.config");
}

}  // namespace
}  // namespace bw
