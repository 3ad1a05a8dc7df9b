/*
 * Writes initialization and selection records to marker files and compares the stored text byte
 * for byte with literals. Writers return the open file together with the digest of what was
 * stored, and read_marker_file checks that digest when it reads the file back. The byte comparison
 * fixes key order, spacing and number format, which matter because digests of these files are
 * recorded elsewhere.
 */
#include "profile/open_profile/initialization/marker_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "core/util/sha.h"
#include "platform/files/bound_file.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/open_profile/initialization/selection_records.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// Shared by the intent, completion and selection records, so the same 32 hexadecimal characters
// appear in each expected text.
const std::string kMarkerAttempt = "00112233445566778899aabbccddeeff";

// Fixed sample values that reach the file unchanged. Nothing at these paths has to exist, because
// the writer encodes the bindings as given.
InitializationIntent intent_record() {
  InitializationIntent intent;
  intent.attempt = kMarkerAttempt;
  intent.root = FileBinding{7, 100, "/srv/profile"};
  intent.identity_name = "brackenway-identity.dpapi";
  intent.database_name = "customer.sqlite3";
  intent.installation = IdentityBinding{std::string(64, 'c'), "key"};
  intent.ciphertext_b64 = "AAEC";
  return intent;
}

// The previous selection is left unset and must be stored as null, not omitted. A change to a
// value here needs the same change in the expected text below.
SelectionIntent selection_record() {
  SelectionIntent intent;
  intent.attempt = kMarkerAttempt;
  intent.initialization_attempt = std::string(32, 'a');
  intent.initialization_sha256 = std::string(64, 'b');
  intent.installation = IdentityBinding{std::string(64, 'c'), "key"};
  intent.root = FileBinding{7, 100, "/srv/profile"};
  intent.database = FileBinding{7, 101, "/srv/profile/customer.sqlite3"};
  intent.expected_generation = 3;
  intent.original_state = "not_configured";
  intent.source = TypedSource{FileBinding{7, 200, "/srv/profile/.bw-credential.tmp"}, std::string(64, 'd')};
  intent.protection = CredentialProtection::Dpapi;
  intent.selected_path = "/srv/profile/credentials.dpapi";
  intent.selector_temporary = FileBinding{7, 201, "/srv/profile/.bw-selection.tmp"};
  // Bytes are stored as a list of numbers: '{' and '}' become [123,125], not a string.
  intent.selector_metadata = {'{', '}'};
  intent.selector_sha256 = std::string(64, 'e');
  return intent;
}

// Each record's writer leaves exactly these bytes, and the digest of them.
TEST(MarkerFiles, EachRecordIsStoredAsItsExactBytes) {
  testing::TempDir dir;
  testing::write_text_file(dir / "database", "x");
  // The binding writer takes an open file instead of a ready-made FileBinding, so this record
  // needs a real file to describe.
  auto database = open_file_exclusive_read(dir / "database");
  ASSERT_TRUE(database.ok());
  const FileBinding bound = file_binding_of(*database);
  // Volume and index numbers differ from run to run, so this part of the expected text is built
  // from the file itself, while the other records use literals.
  const std::string bound_json = R"({"volume_serial":)" + std::to_string(bound.volume_serial) +
                                 R"(,"file_index":)" + std::to_string(bound.file_index) +
                                 R"(,"resolved_path":")" + bound.resolved_path + R"("})";

  // In order: schema, attempt, intent digest, database binding and initial generation. The 5
  // reappears as "initial_generation":5.
  InitializationCompletion completion{1, kMarkerAttempt, std::string(64, 'f'), FileBinding{7, 101, "/srv/db"}, 5};
  struct Case {
    const char* name;
    StorageResult<DigestedFile> written;
    std::string bytes;
  };
  // The writers run while this array is being built, so all four files are on disk before the loop
  // starts. A failed write is kept in its case and reported there under the case's name.
  Case cases[] = {
      {"intent", write_initialization_intent(dir / "intent.json", intent_record()),
       R"({"schema":1,"native_schema":2,"attempt":"00112233445566778899aabbccddeeff",)"
       R"("root":{"volume_serial":7,"file_index":100,"resolved_path":"/srv/profile"},)"
       R"("identity_name":"brackenway-identity.dpapi","database_name":"customer.sqlite3",)"
       R"("installation":{"installation_id":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","public_key_b64":"key"},)"
       R"("ciphertext_b64":"AAEC"})"},
      {"binding",
       write_initialization_binding(dir.path(), "binding.json", intent_record(), std::string(64, 'f'), *database),
       R"({"schema":1,"attempt":"00112233445566778899aabbccddeeff",)"
       R"("intent_sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","file":)" + bound_json + "}"},
      {"completion", write_initialization_completion(dir / "completion.json", completion),
       R"({"schema":1,"attempt":"00112233445566778899aabbccddeeff","intent_sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",)"
       R"("database":{"volume_serial":7,"file_index":101,"resolved_path":"/srv/db"},"initial_generation":5})"},
      {"selection", write_selection_intent(dir / "selection.json", selection_record()),
       R"({"schema":1,"attempt":"00112233445566778899aabbccddeeff",)"
       R"("initialization_attempt":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","initialization_sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
       R"("installation":{"installation_id":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","public_key_b64":"key"},)"
       R"("root":{"volume_serial":7,"file_index":100,"resolved_path":"/srv/profile"},)"
       R"("database":{"volume_serial":7,"file_index":101,"resolved_path":"/srv/profile/customer.sqlite3"},)"
       R"("expected_generation":3,"original_state":"not_configured","previous":null,)"
       R"("source":{"route":"typed","temporary":{"volume_serial":7,"file_index":200,)"
       R"("resolved_path":"/srv/profile/.bw-credential.tmp"},"ciphertext_sha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"},)"
       R"("protection":"dpapi","selected_path":"/srv/profile/credentials.dpapi",)"
       R"("selector_temporary":{"volume_serial":7,"file_index":201,"resolved_path":"/srv/profile/.bw-selection.tmp"},)"
       R"("selector_metadata":[123,125],"selector_sha256":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"})"},
  };
  // Matched with cases by position: entry i must be the name that case i wrote to, so both lists
  // have to change together.
  const char* files[] = {"intent.json", "binding.json", "completion.json", "selection.json"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(cases[i].written.ok());
    const std::string stored = testing::read_text_file(dir / files[i]);
    EXPECT_EQ(stored, cases[i].bytes);
    // The digest is recomputed from the file as read back, so it has to describe the stored bytes
    // and not just the text passed to the writer.
    EXPECT_EQ(cases[i].written->sha256, sha256_hex(stored));
    // Reading goes through the file and digest returned by the writer, which shows that the result
    // can be used without reopening the path.
    auto again = read_marker_file(*cases[i].written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(std::string(again->begin(), again->end()), stored);
  }
}

TEST(MarkerFiles, NoTextWritesNothingAndAChangedFileIsRefused) {
  testing::TempDir dir;
  // An absent text stands for a record that could not be encoded. The write must fail before the
  // file is created, or an empty marker would be left in the folder.
  auto none = write_marker_file(dir / "none.json", std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().profile.kind, ProfileErrorKind::RecoveryRequired);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.json"));

  auto written = write_marker_file(dir / "marker.json", std::string("{}"));
  ASSERT_TRUE(written.ok());
  // The mismatch is made from the other side: the file keeps its two bytes and the recorded digest
  // becomes that of "{} ", three bytes.
  written->sha256 = sha256_hex("{} ");
  auto stale = read_marker_file(*written);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().profile.kind, ProfileErrorKind::RecoveryRequired);
}

}  // namespace
}  // namespace bw
