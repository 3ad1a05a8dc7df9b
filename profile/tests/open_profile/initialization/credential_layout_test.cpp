/*
 * Binds a profile folder's credential files into a layout, reads the credentials back through it,
 * and checks which later changes are noticed. A binding stands for one particular file, so a new
 * file with equal bytes is refused, as is a credentials name that leads to the identity file. The
 * last test works on single bound files and compares content with a recorded digest.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/util/sha.h"
#include "profile/open_profile/initialization/credential_layout.h"
#include "profile/tests/backup/backup_profile_fixture.h"

namespace bw {
namespace {

using backup_test::BackupProfile;

TEST(CredentialLayout, DefaultSelectorBindsTheProtectedCredentialsAndReadsThem) {
  BackupProfile fixture(false);
  auto layout = bind_credential_layout(fixture.profile, fixture.protection);
  ASSERT_TRUE(layout) << int(layout.error().kind) << " " << int(layout.error().platform);
  EXPECT_FALSE(layout->selector_file);
  EXPECT_FALSE(layout->plaintext);
  EXPECT_EQ(layout->credentials_file.path(), fixture.profile + "/credentials.dpapi");
  auto document = read_layout_credentials(*layout, fixture.protection);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->api_key.view(), "KEYabcdefgh01234");

  // The same bytes under a new file are another file.
  const std::string path = fixture.profile + "/credentials.dpapi";
  const std::string bytes = testing::read_text_file(path);
  // Renaming instead of deleting keeps the old inode in use, so the file written next cannot be
  // given the same number and pass for the old one.
  ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0);
  testing::write_text_file(path, bytes);
  auto refused = check_profile_layout_bindings(*layout);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(refused.error().platform, PlatformError::Changed) << int(refused.error().platform);
}

TEST(CredentialLayout, ThePlaintextSelectionIsReadInTheClear) {
  BackupProfile fixture(true);
  auto layout = bind_credential_layout(fixture.profile, fixture.protection);
  ASSERT_TRUE(layout) << int(layout.error().kind) << " " << int(layout.error().platform);
  EXPECT_TRUE(layout->plaintext);
  // The plaintext choice comes from a selector file, while the default fixture has none.
  ASSERT_TRUE(layout->selector_file);
  auto document = read_layout_credentials(*layout, fixture.protection);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->api_secret.view(), backup_test::kPlainSecret);
}

TEST(CredentialLayout, CredentialsThatAreTheIdentityFileAreRefused) {
  BackupProfile fixture(false);
  const std::string credentials = fixture.profile + "/credentials.dpapi";
  ASSERT_EQ(::unlink(credentials.c_str()), 0);
  // A hard link gives both names one inode. The old name had to be unlinked first, as link() fails
  // on an existing name.
  ASSERT_EQ(::link((fixture.profile + "/brackenway-identity.dpapi").c_str(), credentials.c_str()), 0);
  auto refused = bind_credential_layout(fixture.profile, fixture.protection);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(refused.error().platform, PlatformError::Mismatch);
}

TEST(CredentialLayout, MarkerDigestIsExact) {
  BackupProfile fixture(false);
  const std::string path = fixture.dir.sub("marker.json");
  testing::write_text_file(path, "{\"a\":1}");
  BoundMarker marker{open_file_for_update(path).value(), sha256_hex("{\"a\":1}")};
  EXPECT_TRUE(verify_bound_file_digest(marker));
  // Offset 5 of {"a":1} is the digit, so the file becomes {"a":2} with its length and inode
  // unchanged; the digest alone can tell.
  ASSERT_EQ(::pwrite(marker.file.handle(), "2", 1, 5), 1);
  EXPECT_EQ(verify_bound_file_digest(marker).error().kind, StorageErrorKind::Changed);

  const std::string big = fixture.dir.sub("big.json");
  testing::write_text_file(big, std::string(65537, ' '));
  // The digest given here is the right one for the content, so the refusal comes from the size,
  // 65537 bytes or one more than 64 KiB.
  BoundMarker large{open_file_exclusive_read(big).value(), sha256_hex(std::string(65537, ' '))};
  EXPECT_FALSE(verify_bound_file_digest(large));
}

}  // namespace
}  // namespace bw
