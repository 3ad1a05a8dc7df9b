/*
 * Creates native profiles on disk, damages them in chosen ways, and checks what opening, recovery
 * and credential checks accept. Creation writes an intent first, and the identity, database and
 * completion markers refer to it by digest; the tests verify those links and then break them. Most
 * tables pair a damaging step with the expected refusal, and several compare folder snapshots to
 * prove that nothing was written. An open profile holds its database exclusively, so many inner
 * scopes exist to close one before the database or folder is used again.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/util/base64.h"
#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/folder_checks.h"
#include "profile/open_profile/initialization/native_store_creation.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"

namespace bw::init_test {
namespace {

// Returns the first column of the first row. Failures come back as bracketed words, so a
// comparison in a test fails with a readable value and needs no separate error path.
std::string sql_text(const std::string& db_path, const std::string& query) {
  auto db = SqliteConnection::open(db_path, SQLITE_OPEN_READONLY);
  if (!db) return "<open failed>";
  auto use = db->statement(query);
  if (!use || !use->step_row()) return "<no row>";
  auto text = use->text_column(0);
  return text ? *text : "<not text>";
}

// Uses SQLite directly, outside the profile code, and creates the database file if it is missing.
// The profile must be closed first. A failed ASSERT here ends this function but not the calling
// test.
void run_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
  // The message stays null when the statement succeeds, and sqlite3_free accepts null.
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST_F(InitializationTest, NewProfileHoldsSixEntriesBoundToOneIntent) {
  {
    // The scope closes the new profile, so the files below are examined in their settled state and
    // the database can be opened by others.
    auto created = create();
    ASSERT_TRUE(created.ok()) << static_cast<int>(created.error().kind);
    EXPECT_TRUE(created->files.completion_marker.sha256.size() == 64);
  }
  const auto entries = snapshot_folder(profile());
  std::vector<std::string> names;
  // The snapshot is a std::map, so the names come out sorted and can be compared with a fixed
  // list. Any extra entry, such as a leftover journal, fails the comparison.
  for (const auto& [name, entry] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"brackenway-identity.dpapi", "customer.sqlite3",
                                             "native-initialization-complete.json",
                                             "native-initialization-database.json",
                                             "native-initialization-identity.json",
                                             "native-initialization-intent.json"}));
  // This one digest must reappear in both step markers and in the completion marker; it is what
  // ties them to this intent.
  const std::string digest = sha256_hex(entries.at("native-initialization-intent.json").bytes);
  for (const char* marker : {"native-initialization-identity.json", "native-initialization-database.json"}) {
    auto binding = parse_initialization_binding(entries.at(marker).bytes);
    ASSERT_TRUE(binding) << marker;
    EXPECT_EQ(binding->intent_sha256, digest) << marker;
    // The marker records the file's index, which must equal the inode in the snapshot: the
    // identity marker points at the identity file and the other at the database. Wrapping the
    // literal in std::string compares text and not pointers.
    EXPECT_EQ(binding->file.file_index,
              entries.at(marker == std::string("native-initialization-identity.json") ? "brackenway-identity.dpapi"
                                                                                      : "customer.sqlite3")
                  .inode);
  }
  auto completion = parse_initialization_completion(entries.at("native-initialization-complete.json").bytes);
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->intent_sha256, digest);
  EXPECT_EQ(completion->initial_generation, 0u);
  auto intent = parse_initialization_intent(entries.at("native-initialization-intent.json").bytes);
  ASSERT_TRUE(intent);
  // The intent carries the protected identity as base64, so encoding the file's bytes must give
  // the same text. Recovery can thus write the identity file from the intent.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(entries.at("brackenway-identity.dpapi").bytes.begin(),
                                                    entries.at("brackenway-identity.dpapi").bytes.end())),
            intent->ciphertext_b64);

  const std::string db = file(kDatabaseFileName);
  // The cast is needed because sql_text returns text columns and gives "<not text>" for others.
  EXPECT_EQ(sql_text(db, "SELECT CAST(generation AS TEXT) FROM bw_native_profile"), "0");
  EXPECT_EQ(sql_text(db, "SELECT credential_state FROM bw_native_initialization"), "not_configured");
  {
    auto read = SqliteConnection::open(db, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(read.ok());
    // The database keeps a further copy of the protected identity, which must equal the identity
    // file byte for byte.
    auto blob = read->statement("SELECT custody_blob FROM bw_native_profile");
    ASSERT_TRUE(blob.ok() && blob->step_row().ok());
    auto bytes = blob->blob_column(0);
    ASSERT_TRUE(bytes.ok());
    const std::string& identity = entries.at("brackenway-identity.dpapi").bytes;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), identity);
  }
  // SQLite keeps the CREATE statement as it was written, so line breaks and spaces are part of
  // this comparison. Reformatting the schema text would change it.
  EXPECT_EQ(sql_text(db, "SELECT sql FROM sqlite_master WHERE name='bw_native_initialization'"),
            "CREATE TABLE bw_native_initialization(\n    id INTEGER PRIMARY KEY CHECK(id=1),schema_version INTEGER NOT "
            "NULL,\n    attempt TEXT NOT NULL,intent_sha256 TEXT NOT NULL,installation_id TEXT NOT NULL,\n"
            "    credential_state TEXT NOT NULL CHECK(credential_state IN ('not_configured','selected')))");
}

TEST_F(InitializationTest, OpeningAndRecoveringACompleteProfileWriteNothing) {
  ASSERT_TRUE(create().ok());
  // Snapshots hold inodes as well as bytes, so a file replaced by an identical copy would show up
  // as a change.
  const auto before = snapshot_folder(profile());
  {
    auto opened = open();
    ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.error().kind);
    // Admission takes over the opened profile; from here on the handle owns it, and the end of the
    // scope closes both.
    auto handle = admit_for_initialization(std::move(*opened), protection_);
    ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind);
    auto state = handle->handle.read_profile_snapshot();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->snapshot.generation, 0u);
  }
  {
    // Recovery on a complete folder walks the finished steps again and has to accept each as it
    // stands, without rewriting it.
    auto recovered = recover();
    ASSERT_TRUE(recovered.ok()) << static_cast<int>(recovered.error().kind);
  }
  EXPECT_EQ(snapshot_folder(profile()), before);
}

TEST_F(InitializationTest, CreationPathRefusals) {
  // The folder exists before the creation starts, so the creation fails with an Io error instead
  // of adopting an empty folder.
  ASSERT_EQ(::mkdir(profile().c_str(), 0700), 0);
  auto existing = create();
  ASSERT_FALSE(existing.ok());
  EXPECT_EQ(existing.error().kind, StorageErrorKind::Io);
  // A failed creation takes away only a folder it made itself.
  EXPECT_TRUE(std::filesystem::is_directory(profile()));
  EXPECT_TRUE(snapshot_folder(profile()).empty());
  // Two malformed paths: one is not absolute and the other ends in a slash. They are refused as
  // requests, with a different error kind from the existing folder above.
  for (const std::string& path : {std::string("relative"), dir_.path() + "/"}) {
    auto refused = initialize_new_profile(protection_, random_, path);
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.error().kind, StorageErrorKind::InvalidRequest) << path;
  }
}

// Uses a marker from a real profile as the starting point, then rewrites its JSON so that each
// accepted or refused text differs from it in one respect.
TEST_F(InitializationTest, MarkerReadersTakeBothFormsAndRefuseEverythingElse) {
  ASSERT_TRUE(create().ok());
  const std::string intent_text = testing::read_text_file(file(kInitializationIntentFile));
  auto intent = parse_initialization_intent(intent_text);
  ASSERT_TRUE(intent);
  auto tree = parse_strict_json(intent_text);
  ASSERT_TRUE(tree);
  Json array = Json::array();
  // In the array form the position carries the meaning, so these names must follow the order in
  // which the record declares its fields.
  for (const char* name : {"schema", "native_schema", "attempt", "root", "identity_name", "database_name",
                           "installation", "ciphertext_b64"}) {
    array.push_back((*tree)[name]);
  }
  // The same values without their names must give the same record.
  auto from_array = parse_initialization_intent(array.dump());
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->attempt, intent->attempt);
  EXPECT_EQ(from_array->ciphertext_b64, intent->ciphertext_b64);
  Json reordered = Json::object();
  // Inserts the members from last to first, since the object form goes by name and not by order.
  for (auto it = tree->rbegin(); it != tree->rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_TRUE(parse_initialization_intent(reordered.dump()));

  // An unknown member is refused and not ignored.
  Json extra = *tree;
  extra["note"] = "x";
  Json seven = array;
  // Positions run from 0 to 7, so this drops the last of eight values, the ciphertext.
  seven.erase(7);
  Json nine = array;
  // One value too many is refused just like one too few.
  nine.push_back(1);
  std::string twice = intent_text;
  // Puts a second "attempt" directly after the opening brace. It is done on the text because a
  // JSON object in memory cannot hold a name twice. Both values agree, and the text must still be
  // refused.
  twice.insert(1, "\"attempt\":\"" + intent->attempt + "\",");
  for (const std::string& text : {extra.dump(), seven.dump(), nine.dump(), twice}) {
    EXPECT_FALSE(parse_initialization_intent(text)) << text;
  }
}

TEST_F(InitializationTest, MarkerFilesAreReadThroughTheirDigestAndBound) {
  ASSERT_TRUE(create().ok());
  // A digest recorded before the file changed (one white space appended).
  {
    auto bound = read_file_binding(file(kInitializationIntentFile));
    ASSERT_TRUE(bound.ok());
    // The file is left alone and the recorded digest changed to that of a text one space longer,
    // which looks the same to the reader as a file altered after its digest was taken.
    bound->sha256 = sha256_hex(testing::read_text_file(file(kInitializationIntentFile)) + " ");
    EXPECT_EQ(refused_kind(read_initialization_intent(*bound)), ProfileErrorKind::RecoveryRequired);
  }
  // Past the read bound: the platform's size refusal, before any parsing.
  {
    // 32769 bytes is one more than 32 KiB. The Platform kind expected below separates this refusal
    // from a digest mismatch, which gives a Profile error.
    testing::write_text_file(dir_ / "long.json", std::string(32769, ' '));
    auto bound = open_file_exclusive_read(dir_ / "long.json");
    ASSERT_TRUE(bound.ok());
    DigestedFile digested{std::move(*bound), std::string(64, '0')};
    auto read = read_initialization_completion(digested);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, StorageErrorKind::Platform);
    EXPECT_EQ(read.error().platform, PlatformError::InvalidInput);
  }
  // A step marker naming the right path but another file.
  {
    auto marker = read_file_binding(file(kInitializationIdentityMarker));
    ASSERT_TRUE(marker.ok());
    auto intent = parse_initialization_intent(testing::read_text_file(file(kInitializationIntentFile)));
    ASSERT_TRUE(intent);
    // A genuine, readable file that is not the one recorded in the marker.
    testing::write_text_file(dir_ / "other", "x");
    auto other = open_file_exclusive_read(dir_ / "other");
    ASSERT_TRUE(other.ok());
    const std::string digest = sha256_hex(testing::read_text_file(file(kInitializationIntentFile)));
    // Attempt and digest are the right ones here, so the file is the one thing that does not fit.
    EXPECT_EQ(refused_kind(read_initialization_binding(*marker, intent->attempt, digest, *other)),
              ProfileErrorKind::RecoveryRequired);
    // The counter-check: the same marker is accepted with the real identity file, then refused
    // again when just the attempt differs.
    auto identity = open_file_exclusive_read(file(kIdentityFileName));
    ASSERT_TRUE(identity.ok());
    EXPECT_TRUE(read_initialization_binding(*marker, intent->attempt, digest, *identity).ok());
    EXPECT_EQ(refused_kind(read_initialization_binding(*marker, std::string(32, 'a'), digest, *identity)),
              ProfileErrorKind::RecoveryRequired);
  }
  // A marker is never written over an existing file.
  {
    const std::string before = testing::read_text_file(file(kInitializationCompleteMarker));
    // The record passed in is empty, but the existing file decides: the write reports
    // AlreadyExists and leaves the old bytes in place.
    auto again = write_initialization_completion(file(kInitializationCompleteMarker), InitializationCompletion{});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().platform, PlatformError::AlreadyExists);
    EXPECT_EQ(testing::read_text_file(file(kInitializationCompleteMarker)), before);
  }
}

TEST_F(InitializationTest, ProtectedIdentityMustBeCanonicalAndThisUsers) {
  ASSERT_TRUE(create().ok());
  auto intent = parse_initialization_intent(testing::read_text_file(file(kInitializationIntentFile)));
  ASSERT_TRUE(intent);
  // Shows that the unchanged intent passes, so each refusal below is owed to the one change made
  // to its copy.
  ASSERT_TRUE(check_protected_identity(protection_, *intent).ok());
  std::string unpadded = intent->ciphertext_b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  std::string broken = intent->ciphertext_b64;
  // Position 8 lies between two base64 groups of four characters. A lenient decoder would skip the
  // line break, so this checks that the text itself must be canonical.
  broken.insert(8, "\n");
  auto other_installation = *intent;
  // The length is still that of a valid id; the protected identity simply belongs to a different
  // installation.
  other_installation.installation.installation_id = std::string(64, '0');
  struct Case {
    const char* what;
    InitializationIntent intent;
  };
  // Copies the intent and replaces the ciphertext text alone, leaving the original for the next
  // case.
  auto with_text = [&](std::string text) {
    auto changed = *intent;
    changed.ciphertext_b64 = std::move(text);
    return changed;
  };
  const Case refused[] = {{"padding removed", with_text(unpadded)},
                          {"line break inside", with_text(broken)},
                          {"empty", with_text("")},
                          {"another installation", other_installation}};
  for (const auto& c : refused) {
    EXPECT_EQ(refused_kind(check_protected_identity(protection_, c.intent)), ProfileErrorKind::RecoveryRequired)
        << c.what;
  }
  // A second user is imitated by another key file. Removing the protection then fails in the
  // platform layer, so the error is of kind Platform and not RecoveryRequired.
  UserProtection other_user(dir_.path() + "/other-key", random_);
  auto foreign = check_protected_identity(other_user, *intent);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, StorageErrorKind::Platform);
}

TEST_F(InitializationTest, FolderChecks) {
  // The folder is made by hand with nothing but an intent, the state in which an initialization
  // has begun and no step has run.
  ASSERT_EQ(::mkdir(profile().c_str(), 0700), 0);
  testing::write_text_file(file(kInitializationIntentFile), "{}");
  EXPECT_TRUE(check_initialization_folder_entries(profile(), false).ok());
  struct Case {
    const char* what;
    std::function<void()> make;
    bool journal_allowed;
    bool accepted;
  };
  // The journal is tolerated just when the caller allows it and it is a regular file, which gives
  // the first three cases. The letter-case entry guards against a name that would be the database
  // on a file system that ignores case.
  const Case cases[] = {
      {"journal as a regular file, allowed", [&] { testing::write_text_file(file(kDatabaseJournalName), ""); }, true,
       true},
      {"journal as a regular file, not allowed",
       [&] { testing::write_text_file(file(kDatabaseJournalName), ""); }, false, false},
      {"journal as a folder, allowed", [&] { ::mkdir(file(kDatabaseJournalName).c_str(), 0700); }, true, false},
      {"name in other letter case", [&] { testing::write_text_file(file("Customer.sqlite3"), ""); }, true, false},
      {"completion marker", [&] { testing::write_text_file(file(kInitializationCompleteMarker), ""); }, true, false},
      {"credentials", [&] { testing::write_text_file(file(kPlainCredentialsFile), ""); }, true, false},
  };
  for (const auto& c : cases) {
    // Each case adds one entry to the folder holding the intent, so the verdict depends on that
    // entry and the flag.
    c.make();
    auto checked = check_initialization_folder_entries(profile(), c.journal_allowed);
    EXPECT_EQ(checked.ok(), c.accepted) << c.what;
    if (!c.accepted && !checked.ok()) {
      EXPECT_EQ(profile_kind(checked.error()), ProfileErrorKind::RecoveryRequired) << c.what;
    }
    // Removes whatever any case may have made. remove_all is used because the journal can be a
    // folder here, and names that do not exist are no error.
    std::filesystem::remove_all(file(kDatabaseJournalName));
    std::filesystem::remove(file("Customer.sqlite3"));
    std::filesystem::remove(file(kInitializationCompleteMarker));
    std::filesystem::remove(file(kPlainCredentialsFile));
  }
  // The clean-up has left the intent alone, which is not a credential file. Adding one credentials
  // file turns the same call into a refusal.
  EXPECT_TRUE(require_no_credential_files(profile()).ok());
  testing::write_text_file(file(kPlainCredentialsFile), "{}");
  EXPECT_EQ(refused_kind(require_no_credential_files(profile())), ProfileErrorKind::RecoveryRequired);
}

TEST_F(InitializationTest, StoreCreationRefusesAnyExistingObject) {
  ASSERT_TRUE(create().ok());
  auto intent = parse_initialization_intent(testing::read_text_file(file(kInitializationIntentFile)));
  ASSERT_TRUE(intent);
  // A second folder with an unrelated table in its database.
  const std::string other = dir_ / "other";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  // The database file does not exist yet; run_sql creates it with this table as its single object.
  run_sql(other + "/customer.sqlite3", "CREATE TABLE unrelated(x)");
  auto store = open_customer_database(other);
  ASSERT_TRUE(store.ok());
  // The unrelated table is enough for a refusal, even though none of the names the store needs is
  // taken.
  EXPECT_EQ(refused_kind(create_native_store(*store, protection_, *intent, std::string(64, 'a'))),
            ProfileErrorKind::RecoveryRequired);
  auto objects = schema_object_count(store->connection());
  ASSERT_TRUE(objects.ok());
  // The count is still 1, so the refused creation has left no partial schema behind.
  EXPECT_EQ(*objects, 1u);
}

TEST_F(InitializationTest, InitializationRowMustMatchTheIntent) {
  ASSERT_TRUE(create().ok());
  const std::string db = file(kDatabaseFileName);
  struct Case {
    const char* what;
    const char* sql;
  };
  // Each statement spoils the row in one way. Starting substr at 2 cuts a 64-character id to 63;
  // the blob case keeps the same bytes and changes just the stored type, so the reader has to
  // check types too.
  const Case cases[] = {
      {"installation id of 63 characters", "UPDATE bw_native_initialization SET installation_id=substr(installation_id,2)"},
      {"schema version 2", "UPDATE bw_native_initialization SET schema_version=2"},
      {"attempt stored as a blob", "UPDATE bw_native_initialization SET attempt=CAST(attempt AS BLOB)"},
      {"another attempt", "UPDATE bw_native_initialization SET attempt='0123456789abcdef0123456789abcdef'"},
      {"no row", "DELETE FROM bw_native_initialization"},
  };
  // Built before the loop, while the row still holds its original values. It deletes first and
  // then inserts, so it works whether a case changed the row or removed it.
  const std::string restore =
      "DELETE FROM bw_native_initialization; INSERT INTO bw_native_initialization VALUES(1,1,'" +
      sql_text(db, "SELECT attempt FROM bw_native_initialization") + "','" +
      sql_text(db, "SELECT intent_sha256 FROM bw_native_initialization") + "','" +
      sql_text(db, "SELECT installation_id FROM bw_native_initialization") + "','not_configured')";
  for (const auto& c : cases) {
    run_sql(db, c.sql);
    // The result of open() is a temporary that ends with this statement, which releases the
    // database for the repair on the next line.
    EXPECT_EQ(refused_kind(open()), ProfileErrorKind::RecoveryRequired) << c.what;
    run_sql(db, restore);
  }
  // The repaired row is accepted, so the refusals came from the changes and not from the repair.
  EXPECT_TRUE(open().ok());
}

TEST_F(InitializationTest, CredentialStateRefusesLeftoversOfASelection) {
  ASSERT_TRUE(create().ok());
  // The store is held exclusively: its own connection makes the changes.
  NativeProfile* profile_before = nullptr;
  // Reads profile_before at the time of the call, not when the lambda is made, so the loop must
  // point it at an open profile before it calls make() or undo().
  auto execute = [&](const std::string& sql) { ASSERT_TRUE(profile_before->store.connection().execute(sql).ok()) << sql; };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<void()> undo;
  };
  // Each case plants one sign of a selection and takes it away again. The table case relies on
  // index 3 of the expected schema being the selection table, the one its undo step drops;
  // reordering the schema list would break the pair.
  const Case cases[] = {
      {"selection file", [&] { testing::write_text_file(file(kCredentialSelectionFile), "{}"); },
       [&] { std::filesystem::remove(file(kCredentialSelectionFile)); }},
      {"credentials file", [&] { testing::write_text_file(file(kPlainCredentialsFile), "{}"); },
       [&] { std::filesystem::remove(file(kPlainCredentialsFile)); }},
      {"selection table", [&] { execute(std::string(*expected_customer_schema()[3].sql)); },
       [&] { execute("DROP TABLE bw_native_credential_selection"); }},
      {"state selected without a selection",
       [&] { execute("UPDATE bw_native_initialization SET credential_state='selected'"); },
       [&] { execute("UPDATE bw_native_initialization SET credential_state='not_configured'"); }},
  };
  for (const auto& c : cases) {
    auto opened = open();
    ASSERT_TRUE(opened.ok()) << c.what;
    // Points into this iteration's opened profile and is valid until the loop body ends; the next
    // round sets it anew.
    profile_before = &*opened;
    c.make();
    EXPECT_EQ(refused_kind(verify_credential_state(*profile_before)), ProfileErrorKind::RecoveryRequired) << c.what;
    c.undo();
    // The same open profile verifies again once the leftover is gone, so the check looks at the
    // current state on each call and remembers no earlier failure.
    EXPECT_TRUE(verify_credential_state(*profile_before).ok()) << c.what;
  }
}

TEST_F(InitializationTest, HandleReadmitsAroundEveryRead) {
  ASSERT_TRUE(create().ok());
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  auto handle = admit_for_initialization(std::move(*opened), protection_);
  ASSERT_TRUE(handle.ok());
  // A read on the untouched profile succeeds, which makes the planted file the cause of the next
  // refusal.
  ASSERT_TRUE(handle->handle.read_profile_snapshot().ok());
  testing::write_text_file(file(kCredentialSelectionFile), "{}");
  // The handle was admitted before the file appeared, so this refusal shows that admission is
  // checked again on reading.
  EXPECT_EQ(refused_kind(handle->handle.read_profile_snapshot()), ProfileErrorKind::RecoveryRequired);
  std::filesystem::remove(file(kCredentialSelectionFile));
  // Removing the cause does not bring the handle back: after one refused read it stays unusable
  // and the profile has to be opened again.
  EXPECT_FALSE(handle->handle.usable());
}

TEST_F(InitializationTest, OpeningDecidesByTraces) {
  const std::string earlier = dir_ / "earlier";
  ASSERT_EQ(::mkdir(earlier.c_str(), 0700), 0);
  std::string statements;
  // The statements come without a terminator, so a semicolon is added to each to run them as one
  // script.
  for (const auto st : earlier_schema_statements()) statements += std::string(st) + ";";
  run_sql(earlier + "/customer.sqlite3", statements);
  // An earlier schema without any trace needs a cutover.
  EXPECT_EQ(refused_kind(open_native_profile(protection_, earlier)), ProfileErrorKind::CutoverRequired);
  // So does a native profile table of version 1, before the initialization
  // table is looked at.
  const std::string earlier_native = dir_ / "earlier-native";
  ASSERT_EQ(::mkdir(earlier_native.c_str(), 0700), 0);
  // Appends just the native profile table to the earlier schema. The initialization table stays
  // missing, which would matter if the version were not judged first.
  for (const auto& object : expected_customer_schema()) {
    if (object.name == "bw_native_profile") statements += std::string(*object.sql) + ";";
  }
  // The second value, 1, is the version that calls for a cutover.
  run_sql(earlier_native + "/customer.sqlite3", statements + "INSERT INTO bw_native_profile VALUES(1,1,0,'{}',x'01');");
  // An intent file is a trace, and "{}" is not a valid intent. The result is still
  // CutoverRequired, so the file was not what decided.
  testing::write_text_file(earlier_native + "/" + std::string(kInitializationIntentFile), "{}");
  EXPECT_EQ(refused_kind(open_native_profile(protection_, earlier_native)), ProfileErrorKind::CutoverRequired);
  // Only the completion marker of the four: the initialization is resumed
  // (and refused, its intent being missing).
  testing::write_text_file(earlier + "/" + std::string(kInitializationCompleteMarker), "{}");
  // The same folder gave CutoverRequired before the marker was added. One trace is enough to
  // change the path taken, and the missing intent file now surfaces as NotFound.
  auto resumed = open_native_profile(protection_, earlier);
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(resumed.error().platform, PlatformError::NotFound);
}

// A native profile whose initialization left no trace is admitted only
// through the credential files its selector names.
TEST_F(InitializationTest, UntracedNativeProfileIsAdmittedThroughItsSelectedFiles) {
  struct Case {
    const char* name;
    bool protected_in_folder;  // credentials.dpapi beside the store, no selector
    bool selector;             // a selector naming a plaintext credentials.json outside
    std::optional<PlatformError> refused;
  };
  // The expected errors differ by what is found: nothing at all gives NotFound, a protected file
  // in the default place without a selector gives Mismatch, and a selector with its file is
  // accepted.
  const Case cases[] = {
      {"no credentials", false, false, PlatformError::NotFound},
      {"default location without selector", true, false, PlatformError::Mismatch},
      {"selected plaintext credentials", false, true, std::nullopt},
  };
  auto pair = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
  ASSERT_TRUE(pair);
  // Numbers the outside folders, which are not removed between cases, so that a later mkdir cannot
  // meet an existing name.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = profile();
    {
      auto created = create();
      ASSERT_TRUE(created.ok());
    }
    // Together with the removal of the four marker files below, this takes away what the
    // initialization left, while the native profile table stays in place.
    run_sql(folder + "/customer.sqlite3", "DROP TABLE bw_native_initialization;");
    for (const auto marker : {kInitializationIntentFile, kInitializationIdentityMarker, kInitializationDatabaseMarker,
                              kInitializationCompleteMarker}) {
      std::filesystem::remove(file(marker));
    }
    if (c.protected_in_folder) {
      // Protected with the test user's own key, so the file itself is readable and the missing
      // selector is the reason for the refusal.
      auto bytes = protect_credentials(protection_, *pair);
      ASSERT_TRUE(bytes);
      testing::write_text_file(file("credentials.dpapi"),
                               std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    const std::string outside = dir_ / ("outside-" + std::to_string(n++));
    const std::string credentials = outside + "/credentials.json";
    if (c.selector) {
      ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
      auto text = encode_credential_document(*pair);
      ASSERT_TRUE(text);
      testing::write_text_file(credentials, std::string(text->view()));
      // The selector in the profile folder holds the absolute path of the outside file, so the
      // credentials themselves never enter the folder.
      auto location = encode_credential_location({credentials, CredentialProtection::Plaintext});
      ASSERT_TRUE(location);
      testing::write_text_file(file("credential-location.json"), *location);
    }
    // Taken after the set-up, so it describes the folder just as the opening finds it.
    const auto before = snapshot_folder(folder);
    {
      auto opened = open_native_profile(protection_, folder);
      if (c.refused) {
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().kind, StorageErrorKind::Platform);
        EXPECT_EQ(opened.error().platform, *c.refused) << int(opened.error().platform);
      } else {
        ASSERT_TRUE(opened.ok()) << int(opened.error().kind) << " " << int(opened.error().platform);
        // Opening yields one of several types. This one says that no initialization trace was
        // found, so the store is not a ready profile until it has been admitted separately.
        auto* untraced = std::get_if<UntracedNativeStore>(&*opened);
        ASSERT_NE(untraced, nullptr);
        auto admitted = admit_untraced_native_store(std::move(*untraced), protection_);
        ASSERT_TRUE(admitted.ok()) << int(admitted.error().kind);
        EXPECT_EQ(admitted->handle.kind(), AdmissionKind::OpenedStore);
        ASSERT_TRUE(admitted->handle.read_profile_snapshot().ok());
        // The layout kept by the admission is used for reading, so the credentials come from the
        // file that was bound.
        auto document = read_layout_credentials(*admitted->layout, protection_);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->api_key.view(), "KEYabcdefgh01234");
        // The same bytes under a new file are another file: the next read
        // is refused and the handle is withdrawn.
        const std::string bytes = testing::read_text_file(credentials);
        // The old file keeps its inode under the new name, so the copy written next must be a
        // different file.
        std::filesystem::rename(credentials, credentials + ".old");
        testing::write_text_file(credentials, bytes);
        auto refused = admitted->handle.read_profile_snapshot();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind, StorageErrorKind::Platform);
        EXPECT_EQ(refused.error().platform, PlatformError::Changed);
        EXPECT_FALSE(admitted->handle.usable());
        // Puts the original back under its name, replacing the copy.
        std::filesystem::rename(credentials + ".old", credentials);
      }
    }
    // Just the refused cases promise an unchanged folder, so the accepted one is left out.
    if (c.refused) {
      EXPECT_EQ(snapshot_folder(folder), before);
    }
    // create() refuses an existing folder, so the profile has to go before the next case.
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace bw::init_test

namespace bw::init_test {
namespace {

// The folders an initialization must refuse, each made from a folder holding
// only its intent or from a complete profile; a refusal changes nothing.
TEST_F(InitializationTest, RefusedFolderStates) {
  enum class Start { IntentOnly, Complete };
  enum class Action { Recover, Open };
  struct Case {
    const char* what;
    Start start;
    // The fixture is passed as an argument so that the steps can reach its paths and its temporary
    // folder.
    std::function<void(InitializationTest&)> make;
    Action action;
    std::optional<ProfileErrorKind> kind;  // none: a Platform NotFound
  };
  auto write = [](InitializationTest& t, std::string_view name, const std::string& bytes) {
    testing::write_text_file(t.file(name), bytes);
  };
  // Markers taken away are moved beside the profile folder, not renamed inside it, where they
  // would count as stray entries. The missing identity marker appears twice because the two
  // actions differ: recovery asks for RecoveryRequired, while opening reports the absent file as
  // NotFound.
  const Case cases[] = {
      {"identity file without its marker", Start::IntentOnly,
       [&](InitializationTest& t) { write(t, kIdentityFileName, "x"); }, Action::Recover,
       ProfileErrorKind::RecoveryRequired},
      {"a stray file beside the intent", Start::IntentOnly, [&](InitializationTest& t) { write(t, "notes.txt", ""); },
       Action::Recover, ProfileErrorKind::RecoveryRequired},
      {"database without its marker", Start::IntentOnly,
       [&](InitializationTest& t) { write(t, kDatabaseFileName, ""); }, Action::Recover,
       ProfileErrorKind::RecoveryRequired},
      {"completion marker before any step", Start::IntentOnly,
       [&](InitializationTest& t) { write(t, kInitializationCompleteMarker, "{}"); }, Action::Recover,
       ProfileErrorKind::RecoveryRequired},
      {"database marker without identity marker", Start::Complete,
       [](InitializationTest& t) { std::filesystem::rename(t.file(kInitializationIdentityMarker), t.dir_ / "moved"); },
       Action::Recover, ProfileErrorKind::RecoveryRequired},
      {"database marker without identity marker, opened", Start::Complete,
       [](InitializationTest& t) { std::filesystem::rename(t.file(kInitializationIdentityMarker), t.dir_ / "moved"); },
       Action::Open, std::nullopt},
      {"identity file rewritten in place", Start::Complete,
       [](InitializationTest& t) {
         std::string bytes = testing::read_text_file(t.file(kIdentityFileName));
         // Flips the lowest bit of the last byte, for example 0x41 to 0x40, so the length stays
         // the same and just the content differs from what was recorded.
         bytes.back() = static_cast<char>(bytes.back() ^ 1);
         testing::write_text_file(t.file(kIdentityFileName), bytes);
       },
       Action::Open, ProfileErrorKind::RecoveryRequired},
      {"credentials selected, completion missing", Start::Complete,
       [&](InitializationTest& t) {
         // The marker has to be gone as well, so that recovery meets an unfinished initialization
         // whose row already claims selected credentials, an order of events that the normal steps
         // cannot produce.
         std::filesystem::rename(t.file(kInitializationCompleteMarker), t.dir_ / "moved");
         run_sql(t.file(kDatabaseFileName), "UPDATE bw_native_initialization SET credential_state='selected'");
       },
       Action::Recover, ProfileErrorKind::RecoveryRequired},
      {"store without its initialization table", Start::Complete,
       [&](InitializationTest& t) { run_sql(t.file(kDatabaseFileName), "DROP TABLE bw_native_initialization"); },
       Action::Open, ProfileErrorKind::RecoveryRequired},
  };
  for (const auto& c : cases) {
    // Both the profile and the file moved out by an earlier case are cleared, so each case starts
    // from the same empty parent.
    std::filesystem::remove_all(profile());
    std::filesystem::remove_all(dir_ / "moved");
    if (c.start == Start::IntentOnly) {
      // Stops after the intent is written, which gives the folder as an interruption before the
      // first step would leave it. The result ends with the statement, so nothing stays open.
      ASSERT_TRUE(begin_new_profile(protection_, random_, profile()).ok()) << c.what;
    } else {
      ASSERT_TRUE(create().ok()) << c.what;
    }
    c.make(*this);
    // Taken after the damage, so what is compared is the effect of the refused action alone.
    const auto before = snapshot_folder(profile());
    {
      // The result lives in its own scope and is gone before the final snapshot, so a file left by
      // closing would be noticed too.
      auto next = c.action == Action::Recover ? recover() : open();
      ASSERT_FALSE(next.ok()) << c.what;
      if (c.kind) {
        EXPECT_EQ(profile_kind(next.error()), c.kind) << c.what;
      } else {
        EXPECT_EQ(next.error().kind, StorageErrorKind::Platform) << c.what;
        EXPECT_EQ(next.error().platform, PlatformError::NotFound) << c.what;
      }
    }
    EXPECT_EQ(snapshot_folder(profile()), before) << c.what;
  }
}

}  // namespace
}  // namespace bw::init_test
