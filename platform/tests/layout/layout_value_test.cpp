/*
 * Exercises a layout value kept as the file Layout inside a key folder, which can be set once and
 * then only read. The fixture opens a lock directory, takes the storage lock and points a registry
 * at a configuration folder that does not exist yet; reads and sets need both the registry and the
 * held lock. Tests prepare the key folder by hand or through a set, then check the returned result
 * and what is left on disk.
 */
#include "platform/layout/layout_value.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/tests/files/noreplace_rename.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LayoutValueTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so tests may use the optionals
  // without checking them.
  void SetUp() override {
    root_ = tmp_.path();
    ASSERT_FALSE(root_.empty());
    auto directory = LockDirectory::open(root_ + "/locks", 1ms);
    ASSERT_TRUE(directory.ok());
    directory_.emplace(std::move(directory).value());
    auto lock = acquire_storage_lock(*directory_, 0);
    ASSERT_TRUE(lock.ok());
    lock_.emplace(std::move(lock).value());
    registry_.emplace(root_ + "/config");
  }
  // The lock goes before the directory it was taken from, and both go before tmp_ is destroyed.
  void TearDown() override {
    lock_.reset();
    directory_.reset();
  }

  std::string key_path() const { return root_ + "/config/Velmorant/Brackenway"; }
  void make_key() { fs::create_directories(key_path()); }
  void write_value(std::size_t size) {
    std::ofstream(key_path() + "/Layout", std::ios::binary) << std::string(size, 'x');
  }
  // Two layers: the outer result carries a failure, the inner optional is empty when there is no
  // key. Hence the double dereference in the tests.
  PlatformResult<std::optional<std::vector<std::uint8_t>>> read() {
    return read_layout_registry_value(*registry_, *lock_);
  }
  PlatformStatus set(const std::vector<std::uint8_t>& data) {
    return set_registry_layout_value(*registry_, *lock_, data);
  }

  // Declared first so that it is destroyed last, after everything that works inside its folder.
  testing::TempDir tmp_{"bw-layout"};
  std::string root_;
  std::optional<LockDirectory> directory_;
  std::optional<StorageLock> lock_;
  std::optional<LayoutRegistry> registry_;
};

TEST_F(LayoutValueTest, AbsentKeyReadsAsNone) {
  auto value = read();
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(value->has_value());
  // The parent folder alone is still no key, so the answer stays none rather than an error.
  fs::create_directories(root_ + "/config/Velmorant");
  value = read();
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(value->has_value());
}

// A configuration folder on NFS, whose rename cannot refuse to replace: the
// key folder still goes into place whole, and an existing key is kept.
TEST_F(LayoutValueTest, SetWithoutTheFileSystemsNoReplaceRename) {
  const testing::NoReplaceRenameUnsupported nfs;
  const std::vector<std::uint8_t> first = {0x01, 0x02};
  ASSERT_TRUE(set(first).ok());
  // Proves that the plain rename was really refused during the set; otherwise the test could pass
  // without trying the other way.
  EXPECT_GT(nfs.refused(), 0);
  EXPECT_EQ(**read(), first);
  auto again = set({0x03});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), PlatformError::AlreadyExists);
  EXPECT_EQ(**read(), first);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root_ + "/config/Velmorant")) {
    EXPECT_EQ(entry.path().filename(), "Brackenway") << "no temporary key is left";
    ++entries;
  }
  // The loop alone would also pass on an empty folder; the count shows that the key itself is
  // there.
  EXPECT_EQ(entries, 1u);
}

TEST_F(LayoutValueTest, SetOnceThenReadBackAndNeverOverwrite) {
  // Holds a zero byte and 0xff, so a value treated as text and cut at the zero would not compare
  // equal.
  const std::vector<std::uint8_t> first = {0x01, 0x00, 0xff, 0x7e};
  ASSERT_TRUE(set(first).ok());
  auto value = read();
  ASSERT_TRUE(value.ok());
  ASSERT_TRUE(value->has_value());
  EXPECT_EQ(**value, first);

  auto again = set({0x02});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), PlatformError::AlreadyExists);
  EXPECT_EQ(**read(), first);

  // The key is complete and private; no temporary key is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_ + "/config/Velmorant")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Brackenway"});
  struct stat st {};
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((key_path() + "/Layout").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Once the key folder exists, a missing or unfit value is an error. Only an absent key reads as
// none.
TEST_F(LayoutValueTest, KeyWithoutAProperValueIsAMismatch) {
  make_key();
  struct Case {
    const char* what;
    void (*prepare)(const std::string& key);
  };
  const Case cases[] = {
      {"no value", [](const std::string&) {}},
      {"empty value",
       [](const std::string& key) { std::ofstream(key + "/Layout", std::ios::binary); }},
      {"value too large",
       [](const std::string& key) {
         // One byte over the limit of 16384 that ValueSizeBounds sets.
         std::ofstream(key + "/Layout", std::ios::binary) << std::string(16385, 'x');
       }},
      {"value is a directory", [](const std::string& key) { fs::create_directory(key + "/Layout"); }},
      {"value is a link",
       [](const std::string& key) {
         // The target is a regular file of an acceptable size, so the link itself must be what is
         // refused.
         std::ofstream(key + "/target", std::ios::binary) << "abc";
         fs::create_symlink(key + "/target", key + "/Layout");
       }},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty key, since a leftover Layout entry would decide the next
    // case.
    fs::remove_all(key_path());
    make_key();
    c.prepare(key_path());
    auto value = read();
    ASSERT_FALSE(value.ok()) << c.what;
    EXPECT_EQ(value.error(), PlatformError::Mismatch) << c.what;
    // Setting reports the read's failure and leaves the key as it is.
    auto status = set({0x01});
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error(), PlatformError::Mismatch) << c.what;
  }
}

// A value holds 1 to 16384 bytes: 0 and 16385 are refused, and 16384 is stored and read back
// whole.
TEST_F(LayoutValueTest, ValueSizeBounds) {
  auto empty = set({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), PlatformError::InvalidInput);
  auto too_large = set(std::vector<std::uint8_t>(16385, 7));
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), PlatformError::InvalidInput);
  // Sizes are checked before anything is created, so a refused set does not leave even the
  // configuration folder behind.
  EXPECT_FALSE(fs::exists(root_ + "/config"));

  const std::vector<std::uint8_t> largest(16384, 7);
  ASSERT_TRUE(set(largest).ok());
  EXPECT_EQ(**read(), largest);
}

TEST_F(LayoutValueTest, ReleasedLockIsNotAccepted) {
  // Releases the mutex but keeps the lock object, so the calls must look at whether the lock is
  // held, not just at being given one. There is no key here, so without that check the read would
  // answer none.
  lock_->mutex.release();
  auto value = read();
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), PlatformError::InvalidInput);
  auto status = set({0x01});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), PlatformError::InvalidInput);
}

}  // namespace
}  // namespace bw
