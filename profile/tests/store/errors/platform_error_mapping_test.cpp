// How platform failures of bound files become profile error kinds.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/files/bound_file.h"
#include "platform/tests/platform_error_support.h"
#include "profile/profile_error.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// Each row pairs one platform error with the single profile kind it must become. Several errors
// collapse into one kind: NotFound and Unsafe both become Binding, while Changed, NotBound and
// Mismatch all become RecoveryRequired. InUse keeps a kind of its own.
TEST(PlatformFailureKinds, MapOntoProfileKinds) {
  using P = PlatformError;
  using K = ProfileErrorKind;
  const std::pair<P, K> cases[] = {
      {P::NotFound, K::Binding},       {P::Unsafe, K::Binding},          {P::InUse, K::InUse},
      {P::Changed, K::RecoveryRequired}, {P::NotBound, K::RecoveryRequired}, {P::Mismatch, K::RecoveryRequired},
      {P::Io, K::Io},                  {P::AlreadyExists, K::Io},        {P::InvalidInput, K::Io},
      {P::Malformed, K::Io},           {P::InvalidDocument, K::Io},      {P::InvalidCredential, K::Io},
      {P::InvalidNonce, K::Io},        {P::SystemService, K::Io},
  };
  for (const auto& [platform, kind] : cases) {
    // The error's name is streamed so that a failing row can be told from the others.
    EXPECT_EQ(profile_error_of_platform(platform), kind) << platform_error_name(platform);
  }
}

TEST(PlatformFailureKinds, BoundMarkerFileFailures) {
  bw::testing::TempDir dir("bw-marker");
  const std::string path = dir / "marker.json";
  // Gives the profile kind of a failed recheck. If the recheck passes, Database is returned;
  // neither caller expects it, so their comparison fails as well.
  auto recheck_kind = [](BoundFile& file) {
    auto checked = recheck_bound_file(file);
    EXPECT_FALSE(checked.ok());
    return checked.ok() ? ProfileErrorKind::Database : profile_error_of_platform(checked.error());
  };

  bw::testing::write_text_file(path, "{}");
  auto deleted = open_file_shared_read(path);
  ASSERT_TRUE(deleted.ok());
  // With the name gone, the recheck has nothing to find, although the handle is still open.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(recheck_kind(*deleted), ProfileErrorKind::Binding);

  bw::testing::write_text_file(path, "{}");
  auto replaced = open_file_shared_read(path);
  ASSERT_TRUE(replaced.ok());
  // Renaming keeps the first file alive as old.json, so the file written next has another identity
  // under the same name.
  ASSERT_EQ(std::rename(path.c_str(), (dir / "old.json").c_str()), 0);
  bw::testing::write_text_file(path, "{}");
  EXPECT_EQ(recheck_kind(*replaced), ProfileErrorKind::RecoveryRequired);

  // This handle has to stay open until the second open, which is refused because of it.
  auto held = open_file_for_update(path);
  ASSERT_TRUE(held.ok());
  auto elsewhere = open_file_for_update(path);
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(profile_error_of_platform(elsewhere.error()), ProfileErrorKind::InUse);
}

}  // namespace
}  // namespace bw
