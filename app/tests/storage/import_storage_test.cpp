#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/storage/canonical_storage.h"
#include "app/storage/layout_records.h"
#include "app/storage/storage_admission.h"
#include "app/storage/storage_binding.h"
#include "platform/files/bound_directory.h"
#include "storage_fixture.h"

namespace bw {
namespace {

using testing::StorageWorld;

constexpr const char* kImportId = "00112233445566778899aabbccddeeff";

// An application folder with an import record naming one earlier location,
// admitted before any storage exists.
class ImportStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    earlier_ = world_.make_folder("share/Velmorant/Brackenway");
    world_.set_env("XDG_DATA_HOME", world_.path("share"));
    auto app = bind_directory_path(world_.app());
    auto source = bind_directory_path(earlier_);
    ASSERT_TRUE(app.ok() && source.ok());
    auto record = encode_import_record(app->binding(), source->binding(), kImportId);
    ASSERT_TRUE(record.has_value());
    testing::write_text_file(world_.app() + "/.brackenway-profile-import.json", *record);
    admit();
  }

  void admit() {
    layout_.reset();
    auto admission = admit_app_storage(std::nullopt, world_.services());
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    layout_ = std::move(admission).value();
  }

  void place_nonce_store() { testing::write_text_file(world_.app() + "/data/authority/provider-nonce.sqlite3", "db"); }

  StorageWorld world_;
  std::string earlier_;
  std::optional<AdmittedLayout> layout_;
  const std::string fingerprint_ = std::string(64, 'c');
};

TEST_F(ImportStorageTest, ImportRunsFromRecordToCompletion) {
  ASSERT_TRUE(layout_->import_record && layout_->earlier_location);
  EXPECT_FALSE(layout_->marker.has_value());
  EXPECT_TRUE(check_import_binding(*layout_, world_.services()).ok());

  ASSERT_TRUE(create_canonical_storage(kImportId, *layout_, world_.services()).ok());
  ASSERT_TRUE(layout_->marker.has_value());
  EXPECT_EQ(layout_->marker->storage_id, kImportId);
  // Repeating it with the marker held is fine; storage is not used yet.
  EXPECT_TRUE(create_canonical_storage(kImportId, *layout_, world_.services()).ok());
  EXPECT_TRUE(check_import_binding(*layout_, world_.services()).ok());
  EXPECT_FALSE(check_storage_binding(*layout_, world_.services()).ok());

  // A start in between admits the unfinished import without store or binding.
  admit();
  EXPECT_TRUE(layout_->marker && layout_->earlier_location);
  EXPECT_FALSE(layout_->nonce_store_file || layout_->authority_binding_file);
  EXPECT_TRUE(check_import_binding(*layout_, world_.services()).ok());

  // The copy brought the nonce store: still a valid state.
  place_nonce_store();
  auto store = open_file_shared_read(layout_->nonce_store_path);
  ASSERT_TRUE(store.ok());
  layout_->nonce_store_file = std::move(store).value();
  EXPECT_TRUE(check_import_binding(*layout_, world_.services()).ok());

  ASSERT_TRUE(record_import_complete(*layout_, fingerprint_, world_.services()).ok());
  EXPECT_TRUE(layout_->import_complete);
  EXPECT_TRUE(check_storage_binding(*layout_, world_.services()).ok());
  EXPECT_TRUE(record_import_complete(*layout_, fingerprint_, world_.services()).ok());

  admit();
  EXPECT_TRUE(layout_->import_complete);
  EXPECT_EQ(first_profile_command(*layout_), FirstProfileCommand::OpenProfile);
  EXPECT_TRUE(check_storage_binding(*layout_, world_.services()).ok());
}

TEST_F(ImportStorageTest, OtherStorageIdOrLostSlotsAreRefused) {
  ASSERT_TRUE(create_canonical_storage(kImportId, *layout_, world_.services()).ok());
  auto other = create_canonical_storage(std::string(32, 'a'), *layout_, world_.services());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, RefusalKind::CanonicalElsewhere);
  layout_->marker.reset();
  EXPECT_EQ(create_canonical_storage(kImportId, *layout_, world_.services()).error(), storage_needs_recovery());
  EXPECT_EQ(create_canonical_storage("not an id", *layout_, world_.services()).error(), storage_needs_recovery());
}

TEST_F(ImportStorageTest, InterruptedCreationIsTakenOverOnlyWithTheSameBytes) {
  // An earlier run made the folders: they are taken over.
  for (const char* name : {"data", "data/authority", "data/logs", "data/journals", "data/backups", "data/updates",
                           "data/updates/staging"}) {
    world_.make_folder(std::string("app/") + name);
  }
  {
    // A layout.json that is not the expected record stops the creation
    // before the layout value is written.
    testing::write_text_file(world_.app() + "/data/layout.json", "{}");
    EXPECT_EQ(create_canonical_storage(kImportId, *layout_, world_.services()).error(), storage_needs_recovery());
    EXPECT_FALSE(std::filesystem::exists(world_.layout_value_path()));
    EXPECT_FALSE(layout_->marker.has_value());
    std::filesystem::remove(world_.app() + "/data/layout.json");
  }
  ASSERT_TRUE(create_canonical_storage(kImportId, *layout_, world_.services()).ok());
  EXPECT_EQ(layout_->marker->storage_id, kImportId);
}

// A folder an earlier run would have made is taken over only as a plain
// folder of this user's: a link, or a folder another user made there, is
// left as it is and no layout is written.
TEST_F(ImportStorageTest, ALeftoverLayoutFolderOfAnotherUserOrALinkIsNotTakenOver) {
  world_.make_folder("app/data");
  world_.make_folder("elsewhere");
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "another user's folder");
    // Only root can give a folder to another user.
    if (!link && ::geteuid() != 0) continue;
    const std::string logs = world_.app() + "/data/logs";
    std::filesystem::remove_all(logs);
    if (link) {
      std::filesystem::create_directory_symlink(world_.path("elsewhere"), logs);
    } else {
      world_.make_folder("app/data/logs");
      ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(create_canonical_storage(kImportId, *layout_, world_.services()).error(), storage_needs_recovery());
    EXPECT_FALSE(std::filesystem::exists(world_.layout_value_path()));
    EXPECT_FALSE(std::filesystem::exists(world_.app() + "/data/layout.json"));
    EXPECT_TRUE(std::filesystem::is_empty(world_.path("elsewhere")));
  }
}

TEST_F(ImportStorageTest, CompletionMarkerWithAnotherFingerprintIsRefused) {
  ASSERT_TRUE(create_canonical_storage(kImportId, *layout_, world_.services()).ok());
  place_nonce_store();
  auto other = encode_completion_marker(layout_->import_record->source, std::string(64, 'd'), kImportId);
  ASSERT_TRUE(other.has_value());
  testing::write_text_file(world_.app() + "/data/journals/profile-import-complete.json", *other);
  EXPECT_EQ(record_import_complete(*layout_, fingerprint_, world_.services()).error(), storage_needs_recovery());
  EXPECT_FALSE(layout_->import_complete);
  EXPECT_EQ(record_import_complete(*layout_, std::string(64, 'C'), world_.services()).error(),
            storage_needs_recovery());
}

}  // namespace
}  // namespace bw
