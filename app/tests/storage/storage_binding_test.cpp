/*
 * Pins when storage that was created and is still held counts as the same storage. The fixture
 * admits an empty world, creates its storage and keeps the layout with the files it holds. Tests
 * then change either the files on disk or the fields of that layout and ask for the check again,
 * so a refusal comes from the difference between what is held and what is found.
 */
#include "app/storage/storage_binding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_admission.h"
#include "platform/files/bound_directory.h"
#include "storage_fixture.h"

namespace bw {
namespace {

using testing::StorageWorld;

class StorageBindingTest : public ::testing::Test {
 protected:
  // Creation fills in the layout it is given: the marker and the held files used below are there
  // only after it. A fatal failure here makes gtest skip the test body.
  void SetUp() override {
    auto admission = admit_app_storage(std::nullopt, world_.services());
    ASSERT_TRUE(admission.ok());
    layout_ = std::move(admission).value();
    ASSERT_TRUE(create_app_local_storage(layout_, world_.services()).ok());
  }

  // Services are built afresh for each check, but they point at the same folders, so changes made
  // on disk in between are seen.
  RefusalStatus check() { return check_storage_binding(layout_, world_.services()); }

  // Declared before layout_, so the layout and the files it holds are destroyed while the world's
  // folders still exist.
  StorageWorld world_;
  AdmittedLayout layout_;
};

TEST_F(StorageBindingTest, LayoutValueChangedOrDeletedWhileRunning) {
  ASSERT_TRUE(check().ok());
  const std::string value_path = world_.layout_value_path();
  const std::string original = testing::read_text_file(value_path);
  std::string changed = original;
  // Flipping one bit changes the byte whatever it was and keeps the length, for example 'a' (0x61)
  // becomes 'A' (0x41).
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
  testing::write_text_file(value_path, changed);
  EXPECT_EQ(check().error(), storage_needs_recovery());
  // The layout value is judged by its content at the time of the check: the same text written back
  // passes again, unlike a replaced file in the next test.
  testing::write_text_file(value_path, original);
  EXPECT_TRUE(check().ok());
  std::filesystem::remove(value_path);
  EXPECT_EQ(check().error(), storage_needs_recovery());
}

TEST_F(StorageBindingTest, ReplacedFileStaysRefusedAfterItsNameIsRestored) {
  const std::string layout_json = world_.app() + "/data/layout.json";
  std::filesystem::rename(layout_json, layout_json + ".old");
  // The new file has the same bytes under the same name, so only its identity differs from the
  // held one.
  testing::write_text_file(layout_json, testing::read_text_file(layout_json + ".old"));
  EXPECT_FALSE(check().ok());
  // The held file was marked unbound: putting the original back does not help.
  std::filesystem::rename(layout_json + ".old", layout_json);
  EXPECT_FALSE(check().ok());
}

TEST_F(StorageBindingTest, AuthorityBindingIsComparedAsAJsonValue) {
  // The lines below dereference both, and created storage must have set them.
  ASSERT_TRUE(layout_.marker && layout_.nonce_store_file);
  const std::string binding_path = world_.app() + "/data/authority/provider-nonce-binding.json";
  const FileBinding database = file_binding_of(*layout_.nonce_store_file);
  const std::string storage_id = layout_.marker->storage_id;
  // Replaces the file on disk and the held handle together. With the old handle kept, the check
  // would refuse a replaced file before the content could matter.
  auto rewrite = [&](const std::string& text) {
    std::filesystem::remove(binding_path);
    testing::write_text_file(binding_path, text);
    auto reopened = open_file_exclusive_read(binding_path);
    ASSERT_TRUE(reopened.ok());
    layout_.authority_binding_file = std::move(reopened).value();
  };
  const std::string binding = R"({"volume_serial":)" + std::to_string(database.volume_serial) +
                              R"(,"resolved_path":")" + database.resolved_path + R"(","file_index":)" +
                              std::to_string(database.file_index) + "}";
  // Other spacing and another member order are still the same JSON value, so this passes.
  rewrite(R"({ "storage_id": ")" + storage_id + R"(", "schema": 1, "database": )" + binding + "}");
  EXPECT_TRUE(check().ok());
  // The schema must be the integer 1; 1.0 is refused although the numbers are equal.
  rewrite(R"({"storage_id":")" + storage_id + R"(","schema":1.0,"database":)" + binding + "}");
  EXPECT_FALSE(check().ok());
  // An id of 32 characters that is not the one in this layout's marker.
  rewrite(R"({"storage_id":")" + std::string(32, 'f') + R"(","schema":1,"database":)" + binding + "}");
  EXPECT_FALSE(check().ok());
}

// The profile store reads the records the application's storage wrote; a
// file no longer held is refused.
TEST_F(StorageBindingTest, LockedCheckGivesTheNonceStoreBindingOfCreatedStorage) {
  // Unlike check_storage_binding, this form also returns the record: the storage id and the
  // binding of the nonce store.
  auto binding = verify_storage_binding_locked(layout_, world_.services());
  ASSERT_TRUE(binding.ok());
  EXPECT_EQ(binding->storage_id, layout_.marker->storage_id);
  EXPECT_TRUE(same_file_binding(binding->database, file_binding_of(*layout_.nonce_store_file)));

  const StorageServices services = world_.services();
  ASSERT_TRUE(verify_storage_binding_locked(layout_, services).ok());
  layout_.authority_binding_file.reset();
  auto missing = verify_storage_binding_locked(layout_, services);
  ASSERT_FALSE(missing.ok()) << "no binding file";
  EXPECT_EQ(missing.error(), storage_needs_recovery());
}

TEST_F(StorageBindingTest, PendingCopyImportGatesEveryUseBeforeAnyFileIsRead) {
  const std::string earlier = world_.make_folder("share/Velmorant/Brackenway");
  auto bound = bind_directory_path(earlier);
  ASSERT_TRUE(bound.ok());
  // Setting this by hand makes the import pending. Admission found no earlier location, since the
  // folder is made after SetUp and no variable names it.
  layout_.earlier_location = std::move(bound).value();
  // Even with the layout value gone, the gate answers first.
  std::filesystem::remove(world_.layout_value_path());
  EXPECT_EQ(check().error(), storage_needs_recovery());
  // A copy import without its record does not pass either.
  layout_.import_complete = true;
  EXPECT_FALSE(check().ok());
}

TEST_F(StorageBindingTest, ImportBindingRequiresTheEarlierLocationAndRecord) {
  // A freshly created layout has neither an earlier location nor an import record.
  EXPECT_EQ(check_import_binding(layout_, world_.services()).error(), storage_needs_recovery());
}

}  // namespace
}  // namespace bw
