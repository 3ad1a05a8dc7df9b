/*
 * Pins the decision whether an application folder may hold storage, taken from the executable's
 * path, the environment and an optional profile path. A table of arranged worlds fixes the kind
 * and full message of refusals, and the later tests fix what an admitted layout holds and which
 * first command follows from it. Each table row gets its own StorageWorld and is arranged before
 * services() is called, because services() copies the environment and the executable path at that
 * moment.
 */
#include "app/storage/storage_admission.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/storage/storage_paths.h"
#include "storage_fixture.h"

namespace bw {
namespace {

using testing::StorageWorld;

// No row creates its folders, so the answer comes from the path's text. The names data, updates
// and staging must follow one another as whole components, but may stand anywhere in the path: a
// further "bin" after them still matches, while "updates-old" or the reversed order does not.
TEST(UpdateStagingPath, ThreeConsecutiveComponentsIgnoringAsciiCase) {
  struct Case {
    const char* path;
    bool staging;
  };
  const Case cases[] = {
      {"/opt/Data/UPDATES/staging", true},
      {"/opt/data/updates/staging/bin", true},
      {"/opt/data//updates/./staging", false},  // "." is a component of its own
      {"/opt/data/updates-old/staging", false},
      {"/opt/data/staging/updates", false},
      {"data/updates/staging", true},
      {"/data/updates", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_update_staging_path(c.path), c.staging) << c.path;
}

TEST(StorageAdmission, RefusalsCarryTheirExactTexts) {
  struct Case {
    const char* name;
    std::function<void(StorageWorld&)> arrange;
    // The text "DATA" is a placeholder here: the table is built before any world exists, so the
    // loop puts in the real data folder's path.
    std::optional<std::string> profile;
    RefusalKind kind;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"override set to the empty text", [](StorageWorld& w) { w.set_env("VELMORANT_BRACKENWAY_CUSTOMER_ROOT", ""); },
       std::nullopt, RefusalKind::Refused, kOverrideRefusedText},
      {"staging folder, unresolved",
       [](StorageWorld& w) {
         // The path as given already shows the three components, with UPDATES in capitals, so the
         // refusal carries the unresolved text. The executable is only named, not written there.
         w.make_folder("Data/UPDATES/staging");
         w.set_executable(w.path("Data/UPDATES/staging/brackenway"));
       },
       std::nullopt, RefusalKind::UpdateStaging, kStagingUnresolvedText},
      {"staging folder behind a link higher up",
       [](StorageWorld& w) {
         w.make_folder("data/updates/staging/app");
         // The text link/staging/app/brackenway holds no data/updates. Only when link is followed
         // to data/updates does the staging pattern appear, which is why this row expects the
         // resolved text and the row before it the unresolved one.
         std::filesystem::create_directory_symlink(w.path("data/updates"), w.path("link"));
         w.set_executable(w.path("link/staging/app/brackenway"));
       },
       std::nullopt, RefusalKind::UpdateStaging, kStagingResolvedText},
      {"executable folder is a link",
       [](StorageWorld& w) {
         // Here the folder that directly holds the executable is the link. A link higher up is
         // accepted, as ProfileThroughALinkedHigherFolderIsAccepted shows.
         std::filesystem::create_directory_symlink(w.app(), w.path("applink"));
         w.set_executable(w.path("applink/brackenway"));
       },
       std::nullopt, RefusalKind::NeedsRecovery, kNeedsRecoveryText},
      {"relative executable path", [](StorageWorld& w) { w.set_executable("app/brackenway"); }, std::nullopt,
       RefusalKind::NeedsRecovery, kNeedsRecoveryText},
      {"profile names the data folder", [](StorageWorld&) {}, "DATA", RefusalKind::Refused, kProfileOutsideText},
      {"profile names another folder", [](StorageWorld&) {}, "/elsewhere/data/profile", RefusalKind::Refused,
       kProfileOutsideText},
      {"two earlier locations",
       [](StorageWorld& w) {
         // Both folders really exist and are different, so neither can be chosen for the user. The
         // variables name the parents; Velmorant/Brackenway is looked for below each.
         w.make_folder("local/Velmorant/Brackenway");
         w.make_folder("xdg/Velmorant/Brackenway");
         w.set_env("LOCALAPPDATA", w.path("local"));
         w.set_env("XDG_DATA_HOME", w.path("xdg"));
       },
       std::nullopt, RefusalKind::Refused, kSeveralEarlierLocationsText},
      {"earlier location is a file",
       [](StorageWorld& w) {
         w.make_folder("local/Velmorant");
         // The name is right but a regular file stands where a folder is expected, so the location
         // is refused instead of being passed over as absent.
         testing::write_text_file(w.path("local/Velmorant/Brackenway"), "x");
         w.set_env("LOCALAPPDATA", w.path("local"));
       },
       std::nullopt, RefusalKind::NeedsRecovery, kNeedsRecoveryText},
      {"earlier location is a link",
       [](StorageWorld& w) {
         w.make_folder("target");
         w.make_folder("local/Velmorant");
         std::filesystem::create_directory_symlink(w.path("target"), w.path("local/Velmorant/Brackenway"));
         w.set_env("LOCALAPPDATA", w.path("local"));
       },
       std::nullopt, RefusalKind::NeedsRecovery, kNeedsRecoveryText},
      {"import record of 16385 bytes",
       [](StorageWorld& w) {
         // The import record lies in the application folder itself, beside the executable, and not
         // under data.
         testing::write_text_file(w.app() + "/.brackenway-profile-import.json", std::string(16385, ' '));
       },
       std::nullopt, RefusalKind::NeedsRecovery, kNeedsRecoveryText},
      {"import record naming another folder",
       [](StorageWorld& w) {
         // The raw strings join into one JSON document. Its canonical_root names /nowhere, which
         // is not this world's application folder, so the record cannot belong to this copy.
         testing::write_text_file(
             w.app() + "/.brackenway-profile-import.json",
             R"({"canonical_root":{"file_index":1,"resolved_path":"/nowhere","volume_serial":1},)"
             R"("kind":"legacy_copy_import","schema":1,"source":{"file_index":2,"resolved_path":"/old",)"
             R"("volume_serial":1},"storage_id":"0123456789abcdef0123456789abcdef"})");
       },
       std::nullopt, RefusalKind::NeedsRecovery, kNeedsRecoveryText},
      // The empty folders a creation that stopped left are a fresh start,
      // as an empty data folder is; anything kept in them is not.
      {"data folder without a layout value",
       [](StorageWorld& w) {
         // This makes data as well as logs. The file sits one level down, so the check has to look
         // inside logs, and the message names the file relative to the data folder.
         w.make_folder("app/data/logs");
         testing::write_text_file(w.app() + "/data/logs/run.log", "kept");
       },
       std::nullopt, RefusalKind::NeedsRecovery,
       "App-local storage needs recovery. Keep this application folder and its data together; no replacement "
       "profile was created. The data folder DATA holds logs/run.log, which this application did not leave "
       "there, so storage was not set up there and nothing in it was changed. Move logs/run.log out of that "
       "folder, then start the application again."},
      // A layout.json is taken up only as the record a creation wrote for
      // this very tree.
      {"data folder holding a layout.json of another tree",
       [](StorageWorld& w) {
         w.make_folder("app/data");
         // No layout value was written in this world, so nothing ties this layout.json to the
         // tree, and it is reported like any other foreign file.
         testing::write_text_file(w.app() + "/data/layout.json",
                                  R"({"storage_id":"0123456789abcdef0123456789abcdef"})");
       },
       std::nullopt, RefusalKind::NeedsRecovery,
       "App-local storage needs recovery. Keep this application folder and its data together; no replacement "
       "profile was created. The data folder DATA holds layout.json, which this application did not leave "
       "there, so storage was not set up there and nothing in it was changed. Move layout.json out of that "
       "folder, then start the application again."},
  };
  for (const Case& c : cases) {
    // A new world for each row keeps folders, links and variables of one row from deciding the
    // next.
    StorageWorld world;
    c.arrange(world);
    std::optional<std::string> profile = c.profile;
    if (profile && *profile == "DATA") profile = world.app() + "/data";
    auto admission = admit_app_storage(profile, world.services());
    // The ASSERT ends the test at the first row that is admitted, since error() below has nothing
    // to give for a success.
    ASSERT_FALSE(admission.ok()) << c.name;
    EXPECT_EQ(admission.error().kind, c.kind) << c.name;
    // DATA in a message stands for the data folder, which each world has its own of.
    std::string message(c.message);
    // Only the first DATA is replaced, and 4 is its length. In the messages spelled out in the
    // table it occurs once.
    if (const auto at = message.find("DATA"); at != std::string::npos) message.replace(at, 4, world.app() + "/data");
    EXPECT_EQ(admission.error().message, message) << c.name;
    // Not even the NeedsRecovery rows name an application folder to go to.
    EXPECT_FALSE(admission.error().application_folder.has_value()) << c.name;
  }
}

TEST(StorageAdmission, OverrideIsCheckedBeforeAnythingElse) {
  StorageWorld world;
  world.set_env("VELMORANT_BRACKENWAY_CUSTOMER_ROOT", "/x");
  // This alone would be refused with the recovery text, as the table's relative path is. Getting
  // the override text instead proves the order of the checks.
  world.set_executable("not absolute");
  auto admission = admit_app_storage(std::nullopt, world.services());
  ASSERT_FALSE(admission.ok());
  EXPECT_EQ(admission.error().message, kOverrideRefusedText);
}

TEST(StorageAdmission, AdmitsWithoutStorageAndFillsTheFixedPaths) {
  StorageWorld world;
  // Naming the profile explicitly is allowed when it is exactly data/profile below the application
  // folder, even though neither folder exists yet.
  auto admission = admit_app_storage(world.app() + "/data/profile", world.services());
  ASSERT_TRUE(admission.ok());
  EXPECT_EQ(admission->application_folder.final_path(), world.app());
  EXPECT_EQ(admission->profile_folder, world.app() + "/data/profile");
  EXPECT_EQ(admission->nonce_store_path, world.app() + "/data/authority/provider-nonce.sqlite3");
  EXPECT_EQ(admission->backups_folder, world.app() + "/data/backups");
  EXPECT_FALSE(admission->marker.has_value());
  EXPECT_FALSE(admission->earlier_location.has_value());
  // With neither a marker nor an earlier location there is nothing to open, so the first command
  // is to create.
  EXPECT_EQ(first_profile_command(*admission), FirstProfileCommand::CreateProfile);
  // Admission wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(world.app() + "/data"));
  EXPECT_FALSE(std::filesystem::exists(world.layout_value_path()));
}

TEST(StorageAdmission, ProfileThroughALinkedHigherFolderIsAccepted) {
  StorageWorld world;
  // via leads to the folder that holds app, so via/app and app are two spellings of one folder.
  // Both must pass for the profile although the executable was named through the link.
  std::filesystem::create_directory_symlink(world.path(""), world.path("via"));
  world.set_executable(world.path("via/app/brackenway"));
  EXPECT_TRUE(admit_app_storage(world.path("via/app/data/profile"), world.services()).ok());
  EXPECT_TRUE(admit_app_storage(world.app() + "/data/profile", world.services()).ok());
}

TEST(StorageAdmission, OneEarlierFolderReachedTwiceCountsOnce) {
  StorageWorld world;
  world.make_folder("share/Velmorant/Brackenway");
  world.set_env("LOCALAPPDATA", world.path("share"));
  // The trailing slash makes the two variables differ as text while they lead to the same folder.
  // Comparing texts would count two earlier locations and refuse.
  world.set_env("XDG_DATA_HOME", world.path("share") + "/");
  auto admission = admit_app_storage(std::nullopt, world.services());
  ASSERT_TRUE(admission.ok());
  ASSERT_TRUE(admission->earlier_location.has_value());
  EXPECT_EQ(admission->earlier_location->final_path(), world.path("share/Velmorant/Brackenway"));
  // An earlier location turns the first command from create to open.
  EXPECT_EQ(first_profile_command(*admission), FirstProfileCommand::OpenProfile);
  // Both variables keep their candidate entry; it is the location found that is counted once.
  EXPECT_EQ(admission->candidates.size(), 2u);
}

}  // namespace
}  // namespace bw
