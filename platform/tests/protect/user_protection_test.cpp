#include "platform/protect/user_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

using testing::mode_of;
using testing::TempDir;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const SecretBytes& b) { return {b.begin(), b.end()}; }

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class UserProtectionTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string key_dir = tmp.sub("config/velmorant-brackenway");
  std::string key_file = key_dir + "/protect.key";
  UserProtection protection{key_dir, system_random()};
};

TEST_F(UserProtectionTest, RoundTripsAndCreatesAnOwnerOnlyKey) {
  auto blob = protection.protect(bytes("the clear text"), "test description");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(mode_of(tmp.sub("config")), 0700U);
  EXPECT_EQ(mode_of(key_dir), 0700U);
  EXPECT_EQ(mode_of(key_file), 0600U);
  EXPECT_EQ(std::filesystem::file_size(key_file), 32U);
  EXPECT_EQ(entries(key_dir), std::vector<std::string>{"protect.key"});  // no temporary left

  // A second object of the same user (the same key file) opens it.
  UserProtection again(key_dir, system_random());
  auto clear = again.unprotect(*blob);
  ASSERT_TRUE(clear.ok());
  EXPECT_EQ(text_of(*clear), "the clear text");

  // The key is made once: later blobs use the same key file.
  auto second = again.protect(bytes("more"), "");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(text_of(*protection.unprotect(*second)), "more");
  EXPECT_NE(*blob,
            *protection.protect(bytes("the clear text"), "test description"));  // fresh nonce
}

TEST_F(UserProtectionTest, SizeBoundsAreCheckedBeforeAnyKeyOrRandomUse) {
  testing::FailingRandom random;
  UserProtection failing(key_dir, random);
  EXPECT_EQ(failing.protect({}, "d").error(), PlatformError::InvalidInput);
  EXPECT_EQ(failing.protect(std::vector<std::uint8_t>(16385, 'a'), "d").error(),
            PlatformError::InvalidInput);
  EXPECT_EQ(failing.protect(bytes("x"), std::string(257, 'd')).error(),
            PlatformError::InvalidInput);
  EXPECT_EQ(failing.protect(bytes("x"), std::string("a\0b", 3)).error(),
            PlatformError::InvalidInput);
  EXPECT_EQ(failing.protect(bytes("x"), "\xC3").error(), PlatformError::InvalidInput);  // not UTF-8
  EXPECT_EQ(random.calls(), 0U);
  EXPECT_FALSE(std::filesystem::exists(tmp.sub("config")));

  EXPECT_EQ(protection.unprotect({}).error(), PlatformError::InvalidInput);
  EXPECT_EQ(protection.unprotect(std::vector<std::uint8_t>(32769, 'a')).error(),
            PlatformError::InvalidInput);
}

TEST_F(UserProtectionTest, InputAndDescriptionLimitsAreInclusive) {
  auto big = protection.protect(std::vector<std::uint8_t>(16384, 0x5A), std::string(256, 'd'));
  ASSERT_TRUE(big.ok());
  EXPECT_LE(big->size(), 32768U);
  EXPECT_EQ(protection.unprotect(*big)->size(), 16384U);

  // The description is counted in UTF-16 units: U+00E9 is one, U+1F600 two.
  std::string e_acute;
  for (int i = 0; i < 256; ++i) e_acute += "\xC3\xA9";
  EXPECT_TRUE(protection.protect(bytes("x"), e_acute).ok());
  std::string faces;
  for (int i = 0; i < 128; ++i) faces += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(protection.protect(bytes("x"), faces).ok());
  EXPECT_EQ(protection.protect(bytes("x"), faces + "a").error(), PlatformError::InvalidInput);
}

TEST_F(UserProtectionTest, DescriptionMustBeStrictUtf8WithoutNul) {
  std::string euros;  // three bytes of UTF-8 per UTF-16 unit, the most there is
  for (int i = 0; i < 256; ++i) euros += "\xE2\x82\xAC";
  EXPECT_TRUE(protection.protect(bytes("x"), euros).ok());
  EXPECT_EQ(protection.protect(bytes("x"), euros + "\xE2\x82\xAC").error(),
            PlatformError::InvalidInput);
  const std::string refused[] = {
      std::string("a\0b", 3),  // U+0000
      "\xC0\xAF",              // overlong '/'
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\xE2\x82",              // cut short
      "\x80",                  // a lone continuation byte
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(protection.protect(bytes("x"), text).error(), PlatformError::InvalidInput) << text;
  }
}

TEST_F(UserProtectionTest, EveryChangedByteIsRefused) {
  auto blob = protection.protect(bytes("secret"), "desc");
  ASSERT_TRUE(blob.ok());
  for (std::size_t i = 0; i < blob->size(); ++i) {
    auto damaged = *blob;
    damaged[i] ^= 0x01;
    EXPECT_EQ(protection.unprotect(damaged).error(), PlatformError::SystemService) << i;
  }
  auto shorter = *blob;
  shorter.pop_back();
  EXPECT_EQ(protection.unprotect(shorter).error(), PlatformError::SystemService);
  auto longer = *blob;
  longer.push_back(0);
  EXPECT_EQ(protection.unprotect(longer).error(), PlatformError::SystemService);
  EXPECT_EQ(protection.unprotect(bytes("BWP1")).error(), PlatformError::SystemService);
}

TEST_F(UserProtectionTest, AnotherUsersKeyCannotOpenTheBlob) {
  auto blob = protection.protect(bytes("secret"), "desc");
  ASSERT_TRUE(blob.ok());
  TempDir other_home;
  const std::string other_dir = other_home.sub("velmorant-brackenway");
  UserProtection other(other_dir, system_random());
  // Without a key of its own, opening neither succeeds nor makes a key.
  EXPECT_EQ(other.unprotect(*blob).error(), PlatformError::SystemService);
  EXPECT_FALSE(std::filesystem::exists(other_dir + "/protect.key"));
  ASSERT_TRUE(other.protect(bytes("theirs"), "").ok());
  EXPECT_EQ(other.unprotect(*blob).error(), PlatformError::SystemService);
}

TEST_F(UserProtectionTest, FailingRandomWritesNothing) {
  testing::FailingRandom random;
  UserProtection failing(key_dir, random);
  EXPECT_EQ(failing.protect(bytes("x"), "d").error(), PlatformError::SystemService);
  EXPECT_EQ(random.calls(), 1U);
  EXPECT_TRUE(entries(key_dir).empty());
}

TEST_F(UserProtectionTest, KeyFilesOthersCouldReachAreRefused) {
  auto blob = protection.protect(bytes("secret"), "desc");
  ASSERT_TRUE(blob.ok());

  ASSERT_EQ(::chmod(key_file.c_str(), 0640), 0);
  EXPECT_EQ(protection.unprotect(*blob).error(), PlatformError::SystemService);
  EXPECT_EQ(protection.protect(bytes("x"), "").error(), PlatformError::SystemService);
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);

  ASSERT_EQ(::chmod(key_dir.c_str(), 0755), 0);
  EXPECT_EQ(protection.unprotect(*blob).error(), PlatformError::SystemService);
  ASSERT_EQ(::chmod(key_dir.c_str(), 0700), 0);
  EXPECT_TRUE(protection.unprotect(*blob).ok());

  // A link in place of the key file is not followed.
  std::filesystem::rename(key_file, key_dir + "/real.key");
  std::filesystem::create_symlink(key_dir + "/real.key", key_file);
  EXPECT_EQ(protection.unprotect(*blob).error(), PlatformError::SystemService);
  std::filesystem::remove(key_file);

  // A key file of the wrong size is refused, never replaced.
  {
    std::ofstream out(key_file, std::ios::binary);
    out << std::string(31, 'k');
  }
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  EXPECT_EQ(protection.protect(bytes("x"), "").error(), PlatformError::SystemService);
  EXPECT_EQ(std::filesystem::file_size(key_file), 31U);
}

TEST_F(UserProtectionTest, ConcurrentFirstUseMakesOneKey) {
  constexpr int kThreads = 8;
  std::vector<PlatformResult<std::vector<std::uint8_t>>> blobs(
      kThreads, PlatformResult<std::vector<std::uint8_t>>(Err{PlatformError::Io}));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      UserProtection mine(key_dir, system_random());
      blobs[static_cast<std::size_t>(i)] = mine.protect(bytes("t" + std::to_string(i)), "");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    auto& blob = blobs[static_cast<std::size_t>(i)];
    ASSERT_TRUE(blob.ok()) << i;
    auto clear = protection.unprotect(*blob);
    ASSERT_TRUE(clear.ok()) << i;
    EXPECT_EQ(text_of(*clear), "t" + std::to_string(i));
  }
  EXPECT_EQ(entries(key_dir), std::vector<std::string>{"protect.key"});
}

}  // namespace
}  // namespace bw
