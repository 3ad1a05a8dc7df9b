/*
 * Exercises the JSON records that a copy import keeps in its journals folder: one source record
 * that ties the import to a folder binding and a fingerprint, and one candidate record per attempt
 * that names an output folder under the backups. The fixture builds an ImportContext over real
 * folders in a temporary directory, and the tests pass it to the encode, write and find functions.
 * Records are either written by those functions and read back, or planted by hand to provoke a
 * refusal. Scripted random ids let the tests name files before they exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/storage/copy_import_records.h"
#include "platform/files/bound_directory.h"
#include "testing/fake_random.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordsStorageId = "ffeeddccbbaa99887766554433221100";
// The first ids ScriptedRandom draws.
constexpr const char* kFirstId = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kSecondId = "101112131415161718191a1b1c1d1e1f";

class CopyImportRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier folder has to exist before it is bound, because the binding carries its file
    // index and volume serial. The profile folder and nonce store are only named in the context,
    // never created here.
    for (const std::string& folder : {journals_, backups_, earlier_}) fs::create_directories(folder);
    auto earlier = bind_directory_path(earlier_);
    ASSERT_TRUE(earlier.ok());
    // The values are positional and the five before the binding are all text, so two swapped paths
    // would still compile.
    context_ = ImportContext{dir_.sub("app/data/profile"), dir_.sub("app/data/authority/provider-nonce.sqlite3"),
                             backups_, journals_, kRecordsStorageId, earlier->binding()};
  }

  std::string source_path() const { return journals_ + "/profile-import-source.json"; }
  std::string candidate_path(const std::string& id) const {
    return journals_ + "/profile-import-candidate-" + id + ".json";
  }
  std::string output(const std::string& id) const { return backups_ + "/brackenway-import-candidate-" + id; }

  // A candidate record of this import, its cutover started or not.
  void place_candidate(const std::string& id, bool started, const ImportContext& context) {
    // The ASSERT below leaves only this helper, not the calling test, when encoding fails.
    auto bytes = encode_import_candidate(context, fingerprint_, id, output(id));
    ASSERT_TRUE(bytes.has_value());
    testing::write_text_file(candidate_path(id), *bytes);
    fs::create_directories(output(id));
    // A started cutover shows only as this file in the output folder; the candidate record has the
    // same bytes either way.
    if (started) testing::write_text_file(output(id) + "/cutover-intent.json", "{}");
  }

  // Success maps to Stopped, a kind the caller does not expect, so an unexpected success fails the
  // comparison instead of reading an error that is not there.
  MigrationErrorKind failure_kind(const MigrationStatus& status) const {
    return status.ok() ? MigrationErrorKind::Stopped : status.error().kind;
  }

  // Declared before the path members because their initializers call dir_.sub(), and members are
  // initialized in declaration order.
  testing::TempDir dir_{"bw-import-records"};
  std::string journals_ = dir_.sub("app/data/journals");
  std::string backups_ = dir_.sub("app/data/backups");
  std::string earlier_ = dir_.sub("share/Velmorant/Brackenway");
  ImportContext context_;
  const std::string fingerprint_ = std::string(64, 'a');
  // Each test gets a new fixture, so its first draw is kFirstId again.
  testing::ScriptedRandom random_;
};

TEST_F(CopyImportRecordsTest, SourceRecordIsWrittenOnceAndResumedOnlyWithTheSameFingerprint) {
  ASSERT_TRUE(write_import_source(context_, fingerprint_).ok());
  const std::string written = testing::read_text_file(source_path());
  const FileBinding& source = context_.source;
  // Comparing whole text pins the sorted member order, the absence of spaces and the numbers
  // written without quotes. The path is inserted unescaped, so this holds for paths without
  // characters that JSON must escape.
  EXPECT_EQ(written, "{\"kind\":\"legacy_copy_import_source\",\"schema\":1,\"source\":{\"file_index\":" +
                         std::to_string(source.file_index) + ",\"resolved_path\":\"" + source.resolved_path +
                         "\",\"volume_serial\":" + std::to_string(source.volume_serial) +
                         "},\"source_fingerprint\":\"" + fingerprint_ + "\",\"storage_id\":\"" + kRecordsStorageId +
                         "\"}");

  // Repeating the import with the same fingerprint is accepted. Another fingerprint is refused,
  // and the first record stays byte for byte.
  EXPECT_TRUE(write_import_source(context_, fingerprint_).ok());
  auto other = write_import_source(context_, std::string(64, 'b'));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, MigrationErrorKind::RecordMismatch);
  EXPECT_EQ(testing::read_text_file(source_path()), written);
}

TEST_F(CopyImportRecordsTest, ExistingSourceRecordsThatDifferStopTheImport) {
  auto valid = encode_import_source(context_, fingerprint_);
  ASSERT_TRUE(valid.has_value());
  // Edits a copy of the valid record, so each edited case differs from an accepted one in a single
  // place. The searched text must be present: with npos, replace() would throw.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = *valid;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The valid record has five top-level members. Schema 1.0 equals 1 in value, so only a check of
  // the type or the bytes can refuse it.
  const std::vector<Case> cases = {
      {"a sixth member", replace("{\"kind\"", "{\"extra\":1,\"kind\"")},
      {"schema as text", replace("\"schema\":1", "\"schema\":\"1\"")},
      {"schema 1.0", replace("\"schema\":1", "\"schema\":1.0")},
      {"another kind", replace("legacy_copy_import_source", "legacy_copy_import")},
      {"another storage id", replace(kRecordsStorageId, kFirstId)},
      {"another source folder", replace(context_.source.resolved_path, dir_.sub("other"))},
      {"not JSON", "legacy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text_file(source_path(), c.bytes);
    EXPECT_EQ(failure_kind(write_import_source(context_, fingerprint_)), MigrationErrorKind::RecordMismatch);
    // A refused record must stay as found, not be replaced with a valid one.
    EXPECT_EQ(testing::read_text_file(source_path()), c.bytes);
  }
}

TEST_F(CopyImportRecordsTest, CandidateRecordNamesItsAttemptAndOutputFolder) {
  // One draw supplies the attempt id, the record's file name and the end of the output folder's
  // name.
  auto plan = write_import_candidate(context_, fingerprint_, random_);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->attempt_id, kFirstId);
  EXPECT_EQ(plan->output_folder, output(kFirstId));
  auto record = read_json_file_bounded(candidate_path(kFirstId));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->size(), 8U);
  EXPECT_EQ((*record)["attempt"], kFirstId);
  EXPECT_EQ((*record)["output"], output(kFirstId));
  EXPECT_EQ((*record)["target_profile"], context_.profile_folder);
  EXPECT_EQ((*record)["kind"], "legacy_copy_import_candidate");
  // The output folder itself is the migration's to create.
  EXPECT_FALSE(fs::exists(output(kFirstId)));
}

TEST_F(CopyImportRecordsTest, AttemptIdCollisionsAreRetriedThreeTimes) {
  // ScriptedRandom's n-th id is the bytes 16n .. 16n+15.
  const std::vector<std::string> ids = {kFirstId, kSecondId, "202122232425262728292a2b2c2d2e2f",
                                        "303132333435363738393a3b3c3d3e3f"};
  // Three names are taken, so the first try and two retries collide and the third retry, draw
  // four, succeeds. The planted text is no valid record: the name alone makes the collision.
  for (std::size_t i = 0; i < 3; ++i) testing::write_text_file(candidate_path(ids[i]), "taken");
  auto plan = write_import_candidate(context_, fingerprint_, random_);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->attempt_id, ids[3]);
  EXPECT_EQ(testing::read_text_file(candidate_path(ids[0])), "taken");

  // A new script starts at the first id again. The call above took the fourth name, so all four
  // draws collide and the write gives up without a fifth.
  testing::ScriptedRandom again;
  auto fourth = write_import_candidate(context_, fingerprint_, again);
  ASSERT_FALSE(fourth.ok());
  EXPECT_EQ(fourth.error().kind, MigrationErrorKind::RecordMismatch);
  EXPECT_EQ(again.calls(), 4U);

  // A failing random source is reported as System, distinct from the RecordMismatch of exhausted
  // retries.
  testing::FailingRandom failing;
  auto no_id = write_import_candidate(context_, fingerprint_, failing);
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().kind, MigrationErrorKind::System);
}

TEST_F(CopyImportRecordsTest, OnlyACandidateWhoseCutoverStartedIsResumable) {
  // Neither of these names has the candidate prefix, so their contents must not disturb the
  // search.
  testing::write_text_file(journals_ + "/notes.json", "not a record");
  testing::write_text_file(journals_ + "/profile-import-source.json", "{}");
  // A valid candidate that never started is passed over: the result is an empty list, not an
  // error.
  place_candidate(kFirstId, false, context_);
  auto none = find_resumable_import_candidate(context_, fingerprint_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  place_candidate(kSecondId, true, context_);
  auto one = find_resumable_import_candidate(context_, fingerprint_);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1U);
  EXPECT_EQ(one->front().attempt_id, kSecondId);
  EXPECT_EQ(one->front().output_folder, output(kSecondId));

  // Adding the intent file turns the first candidate into a started one as well. With two to
  // choose from, the search refuses instead of picking one.
  testing::write_text_file(output(kFirstId) + "/cutover-intent.json", "{}");
  auto two = find_resumable_import_candidate(context_, fingerprint_);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().kind, MigrationErrorKind::RecordMismatch);
}

TEST_F(CopyImportRecordsTest, ForeignOrDifferingCandidatesStopTheImport) {
  ImportContext other_profile = context_;
  other_profile.profile_folder = dir_.sub("elsewhere/profile");
  ImportContext other_store = context_;
  other_store.storage_id = kFirstId;
  struct Case {
    const char* name;
    std::function<void()> place;
  };
  // None of these candidates has a started cutover, yet each stops the search: a record that does
  // not fit is an error even where a fitting one would merely be skipped.
  const std::vector<Case> cases = {
      {"candidate prefix with ABC",
       [&] { testing::write_text_file(journals_ + "/profile-import-candidate-ABC.json", "{}"); }},
      {"uppercase attempt id",
       [&] { testing::write_text_file(candidate_path("000102030405060708090A0B0C0D0E0F"), "{}"); }},
      {"another target profile", [&] { place_candidate(kFirstId, false, other_profile); }},
      {"another storage id", [&] { place_candidate(kFirstId, false, other_store); }},
      {"attempt differs from the file name",
       [&] {
         // Id and output folder agree with each other here, so only the file name contradicts the
         // record.
         auto bytes = encode_import_candidate(context_, fingerprint_, kSecondId, output(kSecondId));
         testing::write_text_file(candidate_path(kFirstId), *bytes);
       }},
      {"another fingerprint",
       [&] {
         auto bytes = encode_import_candidate(context_, std::string(64, 'b'), kFirstId, output(kFirstId));
         testing::write_text_file(candidate_path(kFirstId), *bytes);
       }},
      {"not JSON", [&] { testing::write_text_file(candidate_path(kFirstId), "candidate"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's record, which would otherwise cause the expected failure by
    // itself.
    fs::remove_all(journals_);
    fs::create_directories(journals_);
    c.place();
    auto found = find_resumable_import_candidate(context_, fingerprint_);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().kind, MigrationErrorKind::RecordMismatch);
  }
}

TEST_F(CopyImportRecordsTest, BoundedJsonReadsFailWithTheirKinds) {
  EXPECT_EQ(read_json_file_bounded(journals_ + "/missing.json").error(),
            (MigrationError{MigrationErrorKind::Platform, PlatformError::NotFound}));
  // The two quotes count: 16383 + 2 = 16385 bytes is one over the limit, while 16382 + 2 = 16384
  // below is just accepted. Size is reported as Platform, not as a mismatch.
  testing::write_text_file(journals_ + "/large.json", "\"" + std::string(16383, 'x') + "\"");
  EXPECT_EQ(read_json_file_bounded(journals_ + "/large.json").error().kind, MigrationErrorKind::Platform);
  testing::write_text_file(journals_ + "/limit.json", "\"" + std::string(16382, 'x') + "\"");
  EXPECT_TRUE(read_json_file_bounded(journals_ + "/limit.json").ok());
  // A complete JSON value followed by more text is refused as a whole.
  testing::write_text_file(journals_ + "/text.json", "{\"a\":1}{");
  EXPECT_EQ(read_json_file_bounded(journals_ + "/text.json").error().kind, MigrationErrorKind::RecordMismatch);

  testing::FailingRandom failing;
  EXPECT_EQ(make_random_hex_id(failing).error().kind, MigrationErrorKind::System);
  testing::ScriptedRandom scripted;
  // Sixteen bytes become 32 lowercase digits, with leading zeros kept: byte 10 gives "0a".
  EXPECT_EQ(make_random_hex_id(scripted).value(), kFirstId);
}

}  // namespace
}  // namespace bw
