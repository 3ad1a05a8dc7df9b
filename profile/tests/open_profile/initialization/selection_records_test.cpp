/*
 * Exercises the JSON record of one credential selection from four sides: the text forms the parser
 * takes, the invariants an intent must hold against its profile, the selector document embedded in
 * it, and the write and read of the record on disk. first_selection() builds one valid intent out
 * of facts(), and the tests change parts of it to provoke refusals. Parsing and checking are
 * separate steps: parse_selection_intent judges the shape of the text, while
 * check_selection_intent compares the values with the profile.
 */
#include "profile/open_profile/initialization/selection_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

const std::string kSelectionAttempt = "00112233445566778899aabbccddeeff";
const std::string kFolder = "/srv/profile";

// The bindings share the first number, 7, and differ in file_index: 100 for the root, 101 for the
// database, 102 for the listed file. first_selection() adds 200 and 201, so no two files coincide
// until a case makes them.
SelectionProfileFacts facts() {
  return {std::string(32, 'a'), std::string(64, 'b'), IdentityBinding{std::string(64, 'c'), "key"},
          FileBinding{7, 100, kFolder}, FileBinding{7, 101, kFolder + "/customer.sqlite3"},
          {FileBinding{7, 102, kFolder + "/brackenway-identity.dpapi"}}};
}

// The profile fields are copied from facts() because the check refuses an intent that names
// another initialization or database. The selector fields come last, since they are derived from
// selected_path and protection. schema keeps its default, which the check accepts.
SelectionIntent first_selection() {
  const auto f = facts();
  SelectionIntent intent;
  intent.attempt = kSelectionAttempt;
  intent.initialization_attempt = f.initialization_attempt;
  intent.initialization_sha256 = f.initialization_sha256;
  intent.installation = f.installation;
  intent.root = f.root;
  intent.database = f.database;
  intent.expected_generation = 3;
  intent.original_state = "not_configured";
  intent.source =
      TypedSource{FileBinding{7, 200, kFolder + "/.bw-credential-" + kSelectionAttempt + ".tmp"}, std::string(64, 'd')};
  intent.protection = CredentialProtection::Dpapi;
  intent.selected_path = kFolder + "/credentials.dpapi";
  intent.selector_temporary = FileBinding{7, 201, kFolder + "/.bw-selection-" + kSelectionAttempt + ".tmp"};
  // The metadata holds the exact bytes of the encoded selector and the digest covers those same
  // bytes. A test that changes the path or the protection and still wants a valid intent has to
  // redo all three steps.
  const std::string selector = encode_selector_document(intent.selected_path, intent.protection).value();
  intent.selector_metadata.assign(selector.begin(), selector.end());
  intent.selector_sha256 = sha256_hex(selector);
  return intent;
}

// Tests compare intents through this text, so one string comparison covers the whole serialized
// record. The result is unwrapped unchecked, so pass only intents that are expected to serialize.
std::string text_of(const SelectionIntent& intent) { return selection_intent_json(intent).value(); }

// The object without previous and the positional array must serialize back to the same text, which
// shows that no value was lost or shifted. The rebuilt source and the object-shaped protection are
// checked for acceptance only.
TEST(SelectionIntentRecord, ReadsBackInEveryAcceptedForm) {
  const SelectionIntent intent = first_selection();
  const std::string text = text_of(intent);
  EXPECT_NE(text.find("\"previous\":null"), std::string::npos);
  EXPECT_NE(text.find("\"source\":{\"route\":\"typed\""), std::string::npos);
  auto parsed = parse_selection_intent(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(text_of(*parsed), text);

  Json tree = parse_strict_json(text).value();
  Json without_previous = tree;
  without_previous.erase("previous");
  ASSERT_TRUE(parse_selection_intent(without_previous.dump()));
  EXPECT_EQ(text_of(*parse_selection_intent(without_previous.dump())), text);

  Json array = Json::array();
  // In the array form position replaces the name, so this order is part of the format. There are
  // sixteen places, and a null previous still fills the tenth; leaving it out would shift the
  // values after it.
  for (const char* name : {"schema", "attempt", "initialization_attempt", "initialization_sha256", "installation",
                           "root", "database", "expected_generation", "original_state", "previous", "source",
                           "protection", "selected_path", "selector_temporary", "selector_metadata",
                           "selector_sha256"}) {
    array.push_back(tree[name]);
  }
  ASSERT_TRUE(parse_selection_intent(array.dump()));
  EXPECT_EQ(text_of(*parse_selection_intent(array.dump())), text);
  Json tagged_last = tree;
  // The literal puts route after the fields it governs and gives the binding as a three-element
  // array. The path "/x" is not the fixture's, and parsing alone accepts it.
  tagged_last["source"] = Json::parse(R"({"ciphertext_sha256":")" + std::string(64, 'd') +
                                      R"(","temporary":[7,200,"/x"],"route":"typed"})");
  EXPECT_TRUE(parse_selection_intent(tagged_last.dump()));
  Json protection_object = tree;
  protection_object["protection"] = Json::parse(R"({"dpapi":null})");
  EXPECT_TRUE(parse_selection_intent(protection_object.dump()));

  // A valid array has indexes 0 to 15, so erase(15) drops selector_sha256 and leaves fifteen
  // elements, while the push below makes seventeen. Both must be refused, as must an unknown key
  // in the object form.
  Json fifteen = array;
  fifteen.erase(15);
  Json seventeen = array;
  seventeen.push_back(1);
  Json extra = tree;
  extra["note"] = 1;
  // Takes raw JSON so that a missing route, an unknown route, fields of both routes together and
  // sources that are not objects can all be written.
  auto with_source = [&](const char* source) {
    Json changed = tree;
    changed["source"] = Json::parse(source);
    return changed.dump();
  };
  // 256 is one above the largest byte value; a parser that narrowed it silently would store 0.
  Json big_byte = tree;
  big_byte["selector_metadata"].push_back(256);
  Json unknown_protection = tree;
  unknown_protection["protection"] = "clear";
  const std::string refused[] = {
      fifteen.dump(),
      seventeen.dump(),
      extra.dump(),
      with_source(R"({"temporary":[7,200,"/x"],"ciphertext_sha256":"d"})"),
      with_source(R"({"route":"mailed","file":[7,200,"/x"]})"),
      with_source(R"({"route":"typed","temporary":[7,200,"/x"],"ciphertext_sha256":"d","file":[7,1,"/y"]})"),
      with_source(R"({"route":"external","file":[7,200,"/x"],"temporary":[7,1,"/y"]})"),
      with_source(R"(["external"])"),
      with_source(R"("typed")"),
      big_byte.dump(),
      unknown_protection.dump(),
  };
  for (const auto& bad : refused) EXPECT_FALSE(parse_selection_intent(bad)) << bad;
}

// The three base intents must pass first, so that a refusal further down comes from the row's
// change and not from its base.
TEST(SelectionIntentRecord, InvariantsAgainstTheProfile) {
  EXPECT_TRUE(check_selection_intent(first_selection(), facts()).ok());
  SelectionIntent replacement = first_selection();
  replacement.original_state = "selected";
  // The previous marker's generation 3 equals expected_generation, which is allowed. A later row
  // raises it to 4 and is refused.
  replacement.previous = SelectionMarker{std::string(32, 'e'), std::string(64, 'f'), 3};
  EXPECT_TRUE(check_selection_intent(replacement, facts()).ok());
  SelectionIntent external = first_selection();
  // An external source stays where its owner keeps it, outside kFolder, and its binding must carry
  // the selected path. Path and protection both differ from the base, so the selector fields are
  // encoded again.
  external.protection = CredentialProtection::Plaintext;
  external.selected_path = "/home/owner/keys/credentials.json";
  external.source = ExternalSource{FileBinding{9, 5, external.selected_path}};
  const std::string selector = encode_selector_document(external.selected_path, external.protection).value();
  external.selector_metadata.assign(selector.begin(), selector.end());
  external.selector_sha256 = sha256_hex(selector);
  EXPECT_TRUE(check_selection_intent(external, facts()).ok());

  struct Case {
    const char* what;
    SelectionIntent base;
    std::function<void(SelectionIntent&)> change;
  };
  // The generation row uses 2^53 - 1, which leaves no room for the commit to add one. The last two
  // rows change only file_index, to 200 and to 102, while the paths stay different, so files are
  // matched by their numbers and not by name.
  const Case cases[] = {
      {"schema 2", first_selection(), [](SelectionIntent& i) { i.schema = 2; }},
      {"attempt in capitals", first_selection(),
       [](SelectionIntent& i) { i.attempt = "00112233445566778899AABBCCDDEEFF"; }},
      {"another initialization", first_selection(), [](SelectionIntent& i) { i.initialization_sha256[0] = 'c'; }},
      {"another database file", first_selection(), [](SelectionIntent& i) { i.database.file_index = 9; }},
      {"generation 2^53 - 1", first_selection(), [](SelectionIntent& i) { i.expected_generation = 9007199254740991ULL; }},
      {"selector of another attempt", first_selection(),
       [](SelectionIntent& i) { i.selector_temporary.resolved_path = kFolder + "/.bw-selection-x.tmp"; }},
      {"metadata not the encoded selector", first_selection(), [](SelectionIntent& i) { i.selector_metadata.push_back(' '); }},
      {"selector digest", first_selection(), [](SelectionIntent& i) { i.selector_sha256 = std::string(64, '0'); }},
      {"typed in clear", first_selection(), [](SelectionIntent& i) { i.protection = CredentialProtection::Plaintext; }},
      {"external inside the profile folder", external,
       [](SelectionIntent& i) {
         // Path, source binding and selector fields move together and still agree with each other,
         // which leaves the location under kFolder as the reason for refusal.
         i.selected_path = kFolder + "/sub/credentials.json";
         std::get<ExternalSource>(i.source).file.resolved_path = i.selected_path;
         const std::string s = encode_selector_document(i.selected_path, i.protection).value();
         i.selector_metadata.assign(s.begin(), s.end());
         i.selector_sha256 = sha256_hex(s);
       }},
      {"external file not the selected path", external,
       [](SelectionIntent& i) { std::get<ExternalSource>(i.source).file.resolved_path = "/elsewhere/credentials.json"; }},
      {"first selection with a previous", first_selection(),
       [](SelectionIntent& i) { i.previous = SelectionMarker{std::string(32, 'e'), std::string(64, 'f'), 1}; }},
      {"replacement without previous", first_selection(), [](SelectionIntent& i) { i.original_state = "selected"; }},
      {"replacement of a later generation", replacement,
       [](SelectionIntent& i) { i.previous->committed_generation = 4; }},
      {"replacement with an external source", external,
       [](SelectionIntent& i) {
         // Generation 1 is not later than the expected 3, so the marker's generation is not what
         // fails here; a replacement may not take an external source.
         i.original_state = "selected";
         i.previous = SelectionMarker{std::string(32, 'e'), std::string(64, 'f'), 1};
       }},
      {"unknown state", first_selection(), [](SelectionIntent& i) { i.original_state = "pending"; }},
      {"selector and source one file", first_selection(),
       [](SelectionIntent& i) { i.selector_temporary.file_index = std::get<TypedSource>(i.source).temporary.file_index; }},
      {"source is the identity file", first_selection(),
       [](SelectionIntent& i) { std::get<TypedSource>(i.source).temporary.file_index = 102; }},
  };
  for (const auto& c : cases) {
    SelectionIntent intent = c.base;
    c.change(intent);
    auto checked = check_selection_intent(intent, facts());
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().profile.kind, ProfileErrorKind::RecoveryRequired) << c.what;
  }
}

// The extension has to fit the protection, .dpapi for Dpapi, and the path has to be absolute. The
// first two refused rows swap the pairing and the third drops the leading slash.
TEST(SelectionIntentRecord, SelectorDocumentMustReadBack) {
  auto encoded = encode_selector_document("/p/credentials.dpapi", CredentialProtection::Dpapi);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, R"({"schema":1,"path":"/p/credentials.dpapi","protection":"dpapi"})");
  const std::pair<const char*, CredentialProtection> refused[] = {
      {"/p/credentials.dpapi", CredentialProtection::Plaintext},
      {"/p/credentials.json", CredentialProtection::Dpapi},
      {"p/credentials.dpapi", CredentialProtection::Dpapi},
  };
  for (const auto& [path, protection] : refused) {
    auto bad = encode_selector_document(path, protection);
    ASSERT_FALSE(bad.ok()) << path;
    EXPECT_EQ(bad.error().kind, StorageErrorKind::Platform) << path;
  }
  // The byte 0xff cannot occur in UTF-8. This refusal carries a profile error kind, unlike the
  // Platform kind of the rows above.
  auto not_utf8 = encode_selector_document("/p/\xff/credentials.dpapi", CredentialProtection::Dpapi);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().profile.kind, ProfileErrorKind::RecoveryRequired);
}

// The write hands back a handle with the digest of the stored bytes, and the read takes only that
// handle, so it can tell whether the file is still the one written.
TEST(SelectionIntentRecord, WrittenOnceAndReadThroughItsDigest) {
  testing::TempDir dir;
  const std::string path = dir / "native-credential-replacement-pending.json";
  auto written = write_selection_intent(path, first_selection());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->sha256, sha256_hex(testing::read_text_file(path)));
  auto read = read_credential_selection_intent(*written);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->attempt, kSelectionAttempt);

  // Generation 4 makes the second text differ from the first, so the unchanged file digest below
  // proves that the refused write did not replace the record.
  SelectionIntent second = first_selection();
  second.expected_generation = 4;
  auto again = write_selection_intent(path, second);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().platform, PlatformError::AlreadyExists);
  EXPECT_EQ(sha256_hex(testing::read_text_file(path)), written->sha256);

  // The file is intact and only the expected digest is wrong, yet the read must refuse.
  written->sha256 = std::string(64, '0');
  auto stale = read_credential_selection_intent(*written);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().profile.kind, ProfileErrorKind::RecoveryRequired);

  // A path that is not UTF-8 must be refused before anything appears on disk, because a leftover
  // file would block the next write with AlreadyExists.
  SelectionIntent bad_path = first_selection();
  bad_path.selected_path = "/p/\xff";
  auto refused = write_selection_intent(dir / "other.json", bad_path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::RecoveryRequired);
  EXPECT_FALSE(std::filesystem::exists(dir / "other.json"));
}

}  // namespace
}  // namespace bw
