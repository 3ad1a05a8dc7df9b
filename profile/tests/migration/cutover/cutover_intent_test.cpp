/*
 * Pins the JSON form of the cutover intent: what the writer produces, what the reader accepts, and
 * how the file is put on disk. Most tests start from a sample intent and go through text_of, so
 * the reader's cases are edits of text that the writer itself made. Equality of two intents is
 * judged by serialising again and comparing the bytes. A last test covers the folder name derived
 * from the attempt.
 */
#include "profile/migration/cutover/cutover_intent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "profile/tests/migration/cutover/intent_fixture.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::sample_cutover_intent;

// Uses EXPECT because a function that returns a value cannot hold a fatal assertion. On failure
// the caller goes on with an empty string, and the failure is already on record.
std::string text_of(const CutoverIntent& intent) {
  auto text = serialize_cutover_intent(intent);
  EXPECT_TRUE(text.ok());
  return text ? *text : std::string();
}

TEST(CutoverIntentRecord, WritesCompactMembersInOrderAndReadsBack) {
  for (bool with_publication : {false, true}) {
    const CutoverIntent intent = sample_cutover_intent(with_publication);
    const std::string text = text_of(intent);
    EXPECT_EQ(text.rfind("{\"schema\":1,\"attempt\":\"", 0), 0u) << text;
    // The sample's own strings hold no whitespace either, so a single space anywhere means the
    // output is no longer compact.
    EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos);
    EXPECT_NE(text.find("\"mode\":{\"kind\":\"schema_v2\",\"expected_generation\":0}"), std::string::npos);
    if (with_publication) {
      EXPECT_NE(text.find("\"original_selector\":{\"state\":\"absent\"},"), std::string::npos);
      EXPECT_NE(text.find("\"metadata\":[123,125]}"), std::string::npos);
    } else {
      // Without a publication both members are written as null, not left out, although the reader
      // accepts them missing.
      EXPECT_TRUE(text.ends_with(",\"publication\":null,\"publication_metadata_sha256\":null}")) << text;
    }
    auto parsed = parse_cutover_intent(text);
    ASSERT_TRUE(parsed.has_value());
    // Re-serialising what was read gives the same bytes: nothing was lost.
    EXPECT_EQ(text_of(*parsed), text);
  }
  CutoverIntent adopt = sample_cutover_intent(false);
  // The 9 must not reach the text: this mode has no generation, and the brace right after the kind
  // proves it was dropped.
  adopt.mode = {CutoverModeKind::AdoptLegacy, 9};
  EXPECT_NE(text_of(adopt).find("\"mode\":{\"kind\":\"adopt_legacy\"},"), std::string::npos);
}

TEST(CutoverIntentRecord, SizeBoundIsExactAndInvalidPathsAreEncodingFailures) {
  CutoverIntent intent = sample_cutover_intent(false);
  const std::size_t base = text_of(intent).size();
  // An x needs no escaping, so each one adds exactly one byte. A text of 1000 bytes would get the
  // limit less 1000 of them and so end exactly on the limit, and one more x goes over it.
  intent.installation.installation_id += std::string(kCutoverFileLimit - base, 'x');
  EXPECT_EQ(text_of(intent).size(), kCutoverFileLimit);
  intent.installation.installation_id += "x";
  auto over = serialize_cutover_intent(intent);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, StorageErrorKind::Limit);
  // The error carries the bound itself, not the size that was reached.
  EXPECT_EQ(over.error().allowed, kCutoverFileLimit);

  CutoverIntent bad = sample_cutover_intent(true);
  // The byte 0xff cannot occur in UTF-8, so the path cannot be written as a JSON string.
  bad.publication->destination = "/p/\xff";
  auto encoded = serialize_cutover_intent(bad);
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().kind, StorageErrorKind::Encoding);
}

TEST(CutoverIntentFile, WritesNewFileHeldOpenWithItsDigestAndNeverOverwrites) {
  testing::TempDir dir;
  const std::string path = dir / "cutover-intent.json";
  const CutoverIntent intent = sample_cutover_intent(true);
  auto written = write_cutover_intent(path, intent);
  ASSERT_TRUE(written.ok());
  const std::string bytes = testing::read_text_file(path);
  EXPECT_EQ(bytes, text_of(intent));
  EXPECT_EQ(written->sha256, sha256_hex(bytes));
  // The result still holds the file open, so the caller has the very file that was digested.
  EXPECT_TRUE(written->file.bound());

  // Differs from the first intent, so an overwrite would show in the bytes compared below.
  CutoverIntent other = sample_cutover_intent(false);
  auto again = write_cutover_intent(path, other);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(again.error().profile.kind, ProfileErrorKind::Io);
  EXPECT_EQ(testing::read_text_file(path), bytes);

  CutoverIntent huge = sample_cutover_intent(false);
  // The identifier alone fills the whole limit, so the other members push the text over it.
  huge.installation.installation_id.assign(kCutoverFileLimit, 'x');
  const std::string huge_path = dir / "huge.json";
  EXPECT_FALSE(write_cutover_intent(huge_path, huge).ok());
  struct stat st {};
  // lstat does not follow links, so success would mean that something, even a dangling link, had
  // been left under that name.
  EXPECT_NE(::lstat(huge_path.c_str(), &st), 0) << "a refused intent creates no file";
}

// Each case edits the parsed sample and says whether the reader accepts it.
struct ReadCase {
  const char* name;
  bool with_publication;
  std::function<void(Json&)> edit;
  // Tells only whether the reader returns a record. parse_cutover_intent gives an optional, so
  // there is no reason to compare.
  bool accepted;
};

TEST(CutoverIntentRecord, ReaderAcceptsOnlyTheRecordShapes) {
  // Accepted variations are mixed in with the refusals, so a reader that refused everything would
  // fail as well. Numbers are tried just outside their range: 256 for a byte, -1 for a time and
  // 4294967296 for a 32-bit schema.
  const ReadCase cases[] = {
      {"publication members missing", false,
       [](Json& v) {
         v.erase("publication");
         v.erase("publication_metadata_sha256");
       },
       true},
      {"thirteenth member", false, [](Json& v) { v["comment"] = 1; }, false},
      {"capital protection", false, [](Json& v) { v["selection"]["protection"] = "DPAPI"; }, false},
      {"protection as unit variant object", false,
       [](Json& v) { v["selection"]["protection"] = Json{{"plaintext", nullptr}}; }, true},
      {"unknown mode kind", false, [](Json& v) { v["mode"]["kind"] = "schema_v3"; }, false},
      {"metadata byte 256", true, [](Json& v) { v["publication"]["metadata"][0] = 256; }, false},
      {"negative requested_at", false, [](Json& v) { v["requested_at"] = -1; }, false},
      {"fractional generation", false, [](Json& v) { v["mode"]["expected_generation"] = 1.5; }, false},
      {"existing selector with extra member", false, [](Json& v) { v["original_selector"]["x"] = 1; }, false},
      // Unknown members are refused in every variant, the bare ones too.
      {"absent selector with extra member", true, [](Json& v) { v["original_selector"]["x"] = 1; }, false},
      {"adopt_legacy with a generation", false,
       [](Json& v) { v["mode"] = Json{{"expected_generation", 3}, {"kind", "adopt_legacy"}}; }, false},
      {"schema_v2 without generation", false, [](Json& v) { v["mode"] = Json{{"kind", "schema_v2"}}; }, false},
      {"mode as array with tag first", false, [](Json& v) { v["mode"] = Json::array({"recutover", 4}); }, true},
      {"mode tag not first in array", false, [](Json& v) { v["mode"] = Json::array({4, "recutover"}); }, false},
      {"selector tag missing", false, [](Json& v) { v["original_selector"].erase("state"); }, false},
      {"backup in array form", false,
       [](Json& v) {
         Json b = v["backup"];
         // All four values in member order, which the reader takes in place of the named form.
         v["backup"] = Json::array({b["manifest"], b["sha256"], b["bytes"], b["attempt"]});
       },
       true},
      {"backup array one short", false,
       [](Json& v) {
         Json b = v["backup"];
         // The attempt is left off, and an array has no names to show which value is absent.
         v["backup"] = Json::array({b["manifest"], b["sha256"], b["bytes"]});
       },
       false},
      {"binding with extra member", false, [](Json& v) { v["profile"]["x"] = 1; }, false},
      {"schema beyond 32 bits", false, [](Json& v) { v["schema"] = 4294967296ull; }, false},
      {"intent as a string", false, [](Json& v) { v = "intent"; }, false},
  };
  for (const ReadCase& c : cases) {
    // Parsed anew for each case, so an edit does not carry over to the next one.
    Json value = Json::parse(text_of(sample_cutover_intent(c.with_publication)));
    c.edit(value);
    EXPECT_EQ(parse_cutover_intent(value.dump()).has_value(), c.accepted) << c.name;
  }
}

TEST(CutoverIntentRecord, ReaderTakesThePositionalFormAndRefusesRepeatsAndTrailingText) {
  const std::string text = text_of(sample_cutover_intent(true));
  const Json value = Json::parse(text);
  // The order in which the record's twelve members are expected in array form. A new member needs
  // its place here too.
  const char* order[] = {"schema",       "attempt",           "profile",   "database",    "installation",
                         "backup",       "mode",              "requested_at", "original_selector", "selection",
                         "publication", "publication_metadata_sha256"};
  Json array = Json::array();
  for (const char* name : order) array.push_back(value[name]);
  auto positional = parse_cutover_intent(array.dump());
  ASSERT_TRUE(positional.has_value());
  // Equal bytes show that every value landed in its own member.
  EXPECT_EQ(text_of(*positional), text);
  // Eleven values are refused, although the object form may leave out its last two members. In an
  // array a missing value is not read as null.
  array.erase(array.size() - 1);
  EXPECT_FALSE(parse_cutover_intent(array.dump()).has_value());

  EXPECT_TRUE(parse_cutover_intent(" \n" + text + "\t ").has_value());
  EXPECT_FALSE(parse_cutover_intent(text + "x").has_value());
  std::string repeated = text;
  // Gives the text two schema members with the same value. The repeat alone is enough for refusal.
  repeated.insert(1, "\"schema\":1,");
  EXPECT_FALSE(parse_cutover_intent(repeated).has_value());
}

TEST(CutoverBackupFolder, NamedForTheAttempt) {
  EXPECT_EQ(cutover_backup_folder_name(std::string(32, 'a')), "brackenway-recovery-" + std::string(32, 'a'));
  // The attempt has to be 32 characters long. Here 31 are too few, and the next two keep the
  // length at 32 but contain a capital and a slash. A slash would turn the folder name into a
  // path.
  EXPECT_FALSE(cutover_backup_folder_name(std::string(31, 'a')).has_value());
  EXPECT_FALSE(cutover_backup_folder_name("A" + std::string(31, 'a')).has_value());
  EXPECT_FALSE(cutover_backup_folder_name(std::string(31, 'a') + "/").has_value());
}

}  // namespace
}  // namespace bw
