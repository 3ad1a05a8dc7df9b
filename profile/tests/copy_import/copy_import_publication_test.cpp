/*
 * Publishes a snapshot of an earlier profile as the database of a new profile folder, and checks
 * the result against the source. Each test starts from a finished snapshot held in `store_`, calls
 * `publish_copy_import` with a profile folder and a nonce store path, and in some cases passes the
 * outcome on to `check_published_copy`. The refusal tests also look at the disk, to see that no
 * folder was made or that the source kept its bytes.
 */
#include "profile/copy_import/copy_import_publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "profile/tests/copy_import/copy_import_fixture.h"

namespace bw {
namespace {

using namespace copy_import_test;

class CopyImportPublication : public CopyImportTest {
 protected:
  // The authority folder is made here but the profile folder is not, so publishing has to create
  // it unless a test does so first. A fatal failure in SetUp keeps the test body from running, so
  // `store_` is filled whenever a test dereferences it.
  void SetUp() override {
    CopyImportTest::SetUp();
    ASSERT_EQ(::mkdir(authority().c_str(), 0700), 0);
    auto copied = snapshot_copy_import_source(request(), nullptr);
    ASSERT_TRUE(copied.ok());
    store_.emplace(std::move(*copied));
  }
  std::string profile() const { return data_ / "profile"; }
  std::string authority() const { return data_ / "authority"; }
  std::string nonce_path() const { return authority() + "/provider-nonce.sqlite3"; }
  std::string target() const { return profile() + "/customer.sqlite3"; }
  std::string copy_path() const { return destination() + "/source-sqlite-working-set/customer.sqlite3"; }

  bw::testing::TempDir data_{"bw-data"};
  std::optional<CopiedProfileStore> store_;
};

TEST_F(CopyImportPublication, TheCopyIsPublishedAsTheProfilesDatabase) {
  auto published = publish_copy_import(*store_, profile(), nonce_path());
  ASSERT_TRUE(published.ok()) << static_cast<int>(kind_of(published));
  // The copy is byte-identical to the untouched source; its own file is
  // never opened beside the connection that locks it.
  EXPECT_EQ(published->sha256, file_digest(db_path()));
  EXPECT_EQ(file_digest(target()), file_digest(db_path()));  // nothing changed since the snapshot
  EXPECT_FALSE(exists(profile() + "/customer.sqlite3.publishing"));
  EXPECT_TRUE(check_published_copy(*store_, *published, profile()).ok());
}

TEST_F(CopyImportPublication, AnExistingProfileFolderIsUsedAndAFileInItsPlaceIsIo) {
  ASSERT_EQ(::mkdir(profile().c_str(), 0700), 0);
  EXPECT_TRUE(publish_copy_import(*store_, profile(), nonce_path()).ok());

  // The first folder already holds a published database, so the file standing in the profile's
  // place gets a data folder of its own.
  bw::testing::TempDir other{"bw-data"};
  ASSERT_EQ(::mkdir((other / "authority").c_str(), 0700), 0);
  std::FILE* file = std::fopen((other / "profile").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(kind_of(publish_copy_import(*store_, other / "profile", other / "authority/provider-nonce.sqlite3")),
            StorageErrorKind::Io);
}

TEST_F(CopyImportPublication, TargetPathsAreChecked) {
  struct Case {
    const char* what;
    std::string profile;
    std::string nonce;
  };
  // Each row breaks one rule. The last keeps profile and authority side by side as in the valid
  // layout, so only its place within the source is wrong.
  const Case cases[] = {
      {"other letter case", data_ / "Profile", nonce_path()},
      {"longer name", data_ / "profile2", nonce_path()},
      {"relative", "data/profile", nonce_path()},
      {"nonce store elsewhere", profile(), data_ / "provider-nonce.sqlite3"},
      {"nonce store of another name", profile(), authority() + "/nonce.sqlite3"},
      {"inside the source", source() + "/profile", source() + "/authority/provider-nonce.sqlite3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(publish_copy_import(*store_, c.profile, c.nonce)), StorageErrorKind::InvalidRequest)
        << c.what;
  }
  EXPECT_FALSE(exists(profile()));
}

// A target that is a second link to the source, or to the copy, is refused
// before anything is written, and the source is left as it was.
TEST_F(CopyImportPublication, AHardLinkToASourceFileIsChanged) {
  ASSERT_EQ(::mkdir(profile().c_str(), 0700), 0);
  const std::string before = file_digest(db_path());
  for (const std::string& linked : {db_path(), copy_path()}) {
    // A hard link cannot cross filesystems, so the source and data folders must share one.
    ASSERT_EQ(::link(linked.c_str(), target().c_str()), 0);
    EXPECT_EQ(kind_of(publish_copy_import(*store_, profile(), nonce_path())), StorageErrorKind::Changed) << linked;
    // This removes only the extra name; the linked file lives on under its own. Without it the
    // next `link` would fail because the target exists.
    ASSERT_EQ(::unlink(target().c_str()), 0);
  }
  EXPECT_EQ(file_digest(db_path()), before);
}

TEST_F(CopyImportPublication, APublishedFileSwappedForALinkToTheSourceIsChanged) {
  auto published = publish_copy_import(*store_, profile(), nonce_path());
  ASSERT_TRUE(published.ok());
  ASSERT_EQ(::unlink(target().c_str()), 0);
  // The source has the same bytes as the published file, so a digest alone could not tell them
  // apart; the check has to notice that it is another file.
  ASSERT_EQ(::link(db_path().c_str(), target().c_str()), 0);
  EXPECT_EQ(kind_of(check_published_copy(*store_, *published, profile())), StorageErrorKind::Changed);
}

}  // namespace
}  // namespace bw
