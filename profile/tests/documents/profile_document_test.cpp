/*
 * Covers the profile document from struct to text and back: the exact bytes written, the texts the
 * parsers refuse, the rules the validators apply, the upgrade from version 1 and the size limit.
 * Most tests start from `full_document` or its text and change one thing. Parsing and validation
 * are separate steps: a text can parse and still be refused for its version, identity or
 * signatures. Serializing applies the validation rules too, so an invalid document yields an error
 * in place of text.
 */
#include "profile/documents/profile_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/strict_json.h"
#include "profile/tests/documents/update_history_fixture.h"
#include "profile/tests/economics/economics_fixture.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace bw {
namespace {

using K = ProfileErrorKind;

// Must come from the key that signs the price head in `full_document`. An identity from another
// key makes validation answer Binding.
IdentityBinding test_identity() { return derive_identity_binding(testing::installation_key().public_key()); }

NonceStoreBinding non_ascii_registration() {
  NonceStoreBinding registration = journal_test::registration();
  // The literal is split after `\xA4` because a hex escape takes in every hex digit that follows,
  // and the `c` of the next word is one. The slash after `\xAE` is not, so no split is needed
  // there.
  registration.database.resolved_path = "/srv/br\xC3\xA4" "ckenway/\xE6\x95\xB0\xE6\x8D\xAE/provider-nonce.sqlite3";
  return registration;
}

// Every member present: a price head whose path is not ASCII, an economics
// head, the full update history and a chosen connection count.
Document full_document() {
  // Later tests edit this document's text by exact fragments such as `"automatic_updates":true`
  // and `"sequence":0`. A changed value here can leave those fragments unfound.
  Document document = new_profile_document(test_identity());
  document.automatic_updates = true;
  document.updates = update_test::full_history();
  document.provider_price_journal_head = make_genesis_journal_head(
      4, non_ascii_registration(), testing::installation_key(), testing::installation_verifier()).value();
  document.economics_journal_head = economics::test::signed_head(3, std::string(64, 'b'));
  document.presentation.display_currency = DisplayCurrency::EUR;
  document.presentation.public_connections = 4;
  return document;
}

std::string serialized(const Document& document) {
  auto text = serialize_profile_document(document);
  EXPECT_TRUE(text.ok()) << profile_error_name(text.error().kind);
  // A failure is recorded above and an empty text returned, since reading the value of a failed
  // result is not an option.
  return text.ok() ? *text : std::string();
}

// `text` with the first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A fragment that is not found must fail the test, because the unchanged text would no longer
  // show what the case is about. The check below it keeps `replace` from throwing on npos.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ProfileDocument, NewDocumentText) {
  const IdentityBinding identity = test_identity();
  const std::string text = serialized(new_profile_document(identity));
  // The two absent heads are written differently: the price head as an explicit null, the
  // economics head not at all.
  const std::string expected = R"({"schema_version":2,"identity":{"installation_id":")" + identity.installation_id +
                               R"(","public_key_b64":")" + identity.public_key_b64 +
                               R"("},"automatic_updates":false,"updates":)" + update_test::written(UpdateHistory{}) +
                               R"(,"provider_price_journal_head":null,"presentation":{"locale":"en",)"
                               R"("display_currency":"USD","strategy":"Premium"}})";
  EXPECT_EQ(text, expected);
}

TEST(ProfileDocument, ReadWriteGivesTheSameBytes) {
  const Document document = full_document();
  const std::string text = serialized(document);
  // Characters above U+007F are written as they are.
  EXPECT_NE(text.find("br\xC3\xA4" "ckenway/\xE6\x95\xB0"), std::string::npos);
  // The parser would read an escaped path just as well, but the bytes would differ, so the absence
  // of escapes is checked on its own.
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  auto read = parse_profile_document(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, document);
  EXPECT_EQ(serialized(*read), text);

  // White space around and inside the object and another member order read
  // alike and are written back in the one form.
  const std::string spaced = " \n" + replaced(text, R"("schema_version":2,)", "") ;
  // The version member was cut out above and goes back in behind the first brace with spaces
  // around its tokens. With the newline in front and the tab at the end, this covers white space
  // both inside and outside the object.
  auto reordered = parse_profile_document(replaced(spaced, "{", R"({ "schema_version" : 2 ,)") + "\t");
  ASSERT_TRUE(reordered.ok()) << reordered.error().message;
  EXPECT_EQ(serialized(*reordered), text);
}

TEST(ProfileDocument, AbsentHeads) {
  Document document = new_profile_document(test_identity());
  const std::string text = serialized(document);
  const std::string without_price = replaced(text, R"("provider_price_journal_head":null,)", "");
  const std::string null_economics =
      replaced(text, R"("provider_price_journal_head":null,)",
               R"("provider_price_journal_head":null,"economics_journal_head":null,)");
  // Missing and null mean the same for both heads. Each variant is written back as the original
  // text, so a null economics head disappears and a missing price head returns as null.
  for (const std::string& variant : {without_price, null_economics}) {
    auto read = parse_profile_document(variant);
    ASSERT_TRUE(read.ok()) << variant;
    EXPECT_FALSE(read->provider_price_journal_head);
    EXPECT_FALSE(read->economics_journal_head);
    EXPECT_EQ(serialized(*read), text) << variant;
  }
}

// The document with its price head in the head reader's positional form,
// which a document does not use.
std::string positional_price_head(const std::string& text) {
  auto tree = parse_strict_json(text);
  EXPECT_TRUE(tree.has_value());
  if (!tree) return text;
  // A copy, because the member it comes from is overwritten below.
  const Json head = (*tree)["provider_price_journal_head"];
  Json values = Json::array();
  // The array form has no names, so the order of this list gives each value its meaning.
  for (const char* name : {"domain", "sequence", "execution_count", "filled_count", "tail_digest", "generation",
                           "registration", "signature"}) {
    values.push_back(head.at(name));
  }
  (*tree)["provider_price_journal_head"] = values;
  // Proves that the head reader accepts the array. The refusal in the test below is then the
  // document reader's own rule and not the result of a badly built head.
  EXPECT_TRUE(read_journal_head(values).ok());
  return tree->dump();
}

TEST(ProfileDocument, ReaderRefusals) {
  const std::string text = serialized(full_document());
  const std::string v1 = R"({"schema_version":1,"identity":{"installation_id":"a","public_key_b64":"b"},)"
                         R"("automatic_updates":false,"updates":)" +
                         update_test::written(UpdateHistory{}) + R"(,"provider_price_journal_head":null})";
  // The version 1 parser accepts `a` and `b` as identity because it does not check them. This
  // shows the text is sound as version 1 before the version 2 parser is expected to refuse it.
  ASSERT_TRUE(parse_profile_document_v1(v1).ok());
  // An unknown member is refused at every depth tried, from the document down to the registration
  // and the update history. Then come a duplicate member, wrong types and numbers just past a
  // width: 4294967296 is 2^32 and 18446744073709551616 is 2^64. In the `installation_id` case the
  // old string moves to a member `x`, which keeps the text valid JSON. The last ones put something
  // after the object or around it, or have no object at all.
  const std::string cases[] = {
      replaced(text, R"("automatic_updates")", R"("extra":1,"automatic_updates")"),
      replaced(text, R"("installation_id")", R"("extra":1,"installation_id")"),
      replaced(text, R"("execution_count")", R"("extra":1,"execution_count")"),
      replaced(text, R"("storage_id")", R"("extra":1,"storage_id")"),
      replaced(text, R"("volume_serial")", R"("extra":1,"volume_serial")"),
      replaced(text, R"("event_sha256")", R"("extra":1,"event_sha256")"),
      replaced(text, R"("locale")", R"("extra":1,"locale")"),
      replaced(text, R"("automatic_updates":true)", R"("automatic_updates":true,"automatic_updates":true)"),
      replaced(text, R"("automatic_updates":true)", R"("automatic_updates":"true")"),
      replaced(text, R"("schema_version":2)", R"("schema_version":-2)"),
      replaced(text, R"("schema_version":2)", R"("schema_version":2.0)"),
      replaced(text, R"("schema_version":2)", R"("schema_version":4294967296)"),
      replaced(text, R"("schema_version":2,)", ""),
      replaced(text, R"("sequence":0)", R"("sequence":18446744073709551616)"),
      replaced(text, R"("sequence":0)", R"("sequence":"0")"),
      replaced(text, R"("installation_id":")", R"("installation_id":7,"x":")"),
      positional_price_head(text),
      text + " {}",
      text + "x",
      "[" + text + "]",
      "",
      // A version 1 text lacks `presentation`.
      v1,
  };
  for (const std::string& bad : cases) {
    EXPECT_FALSE(parse_profile_document(bad).ok()) << bad;
  }
  // A version 2 text holds members version 1 does not declare.
  EXPECT_FALSE(parse_profile_document_v1(text).ok());
  // Even a null economics head is refused in version 1, though version 2 reads the same member as
  // no head.
  EXPECT_FALSE(parse_profile_document_v1(replaced(v1, R"(,"provider_price_journal_head":null)",
                                                  R"(,"provider_price_journal_head":null,"economics_journal_head":null)"))
                   .ok());
}

TEST(ProfileDocument, Validation) {
  struct Case {
    const char* what;
    std::function<void(Document&)> change;
    std::optional<K> expected;
  };
  // The edits to the heads leave the old signature in place, so the signed content no longer
  // matches it and the answer is Binding. Flipping the lowest bit of the first identity character
  // breaks its tie to the public key in the same way. The damaged update history is Corrupt, and
  // the unchanged document shows that the starting point is valid.
  const Case cases[] = {
      {"valid", [](Document&) {}, std::nullopt},
      {"version 3", [](Document& d) { d.schema_version = 3; }, K::Unsupported},
      {"version 1", [](Document& d) { d.schema_version = 1; }, K::Unsupported},
      {"another installation",
       [](Document& d) { d.identity = derive_identity_binding(testing::service_key().public_key()); }, K::Binding},
      {"identity id changed", [](Document& d) { d.identity.installation_id[0] ^= 1; }, K::Binding},
      {"update history", [](Document& d) { d.updates.windows_x64.by_slot[0].reset(); }, K::Corrupt},
      {"price head signature", [](Document& d) { d.provider_price_journal_head->generation = 9; }, K::Binding},
      {"economics head signature", [](Document& d) { d.economics_journal_head->sequence = 4; }, K::Binding},
      {"economics head domain",
       [](Document& d) { d.economics_journal_head->domain = "velmorant.brackenway.economics-head/v2"; }, K::Binding},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that no edit carries over into the next.
    Document document = full_document();
    c.change(document);
    const auto validated = validate_profile_document(document);
    EXPECT_EQ(validated.ok() ? std::nullopt : std::optional<K>(validated.error().kind), c.expected) << c.what;
    const auto written = serialize_profile_document(document);
    // Serializing must give the same kind as validating, so a document that breaks a rule is never
    // written out.
    EXPECT_EQ(written.ok() ? std::nullopt : std::optional<K>(written.error().kind), c.expected) << c.what;
  }
  // A version 3 text parses; only the validation refuses it.
  auto version_3 = parse_profile_document(replaced(serialized(full_document()), R"("schema_version":2)",
                                                   R"("schema_version":3)"));
  ASSERT_TRUE(version_3.ok());
  EXPECT_EQ(validate_profile_document(*version_3).error().kind, K::Unsupported);
}

TEST(ProfileDocument, VersionOneValidationAndUpgrade) {
  const Document full = full_document();
  // Aggregate order: version, identity, automatic updates, update history, price head.
  DocumentV1 v1{1, full.identity, true, full.updates, full.provider_price_journal_head};
  EXPECT_TRUE(validate_profile_document_v1(v1).ok());
  v1.schema_version = 2;
  EXPECT_EQ(validate_profile_document_v1(v1).error().kind, K::Unsupported);
  // The version goes back to 1 so that the changed head is the only thing wrong in the next check.
  v1.schema_version = 1;
  v1.provider_price_journal_head->sequence = 1;
  EXPECT_EQ(validate_profile_document_v1(v1).error().kind, K::Binding);
  // Restores the signed head, since the upgraded document is expected to validate below.
  v1.provider_price_journal_head = full.provider_price_journal_head;

  const Document upgraded = upgrade_profile_document(v1);
  EXPECT_EQ(upgraded.schema_version, 2u);
  EXPECT_EQ(upgraded.identity, v1.identity);
  EXPECT_TRUE(upgraded.automatic_updates);
  EXPECT_EQ(upgraded.updates, v1.updates);
  EXPECT_EQ(upgraded.provider_price_journal_head, v1.provider_price_journal_head);
  EXPECT_FALSE(upgraded.economics_journal_head);
  EXPECT_EQ(upgraded.presentation, PresentationSettings{});
  // The price head is carried over without a new signature and still validates in the version 2
  // document, so the upgrade needs no signing key.
  EXPECT_TRUE(validate_profile_document(upgraded).ok());
}

TEST(ProfileDocument, SizeLimit) {
  // The price head's store path is long as the owner's folders make it.
  const auto with_folder = [](std::size_t length) {
    Document document = full_document();
    NonceStoreBinding registration = journal_test::registration();
    registration.database.resolved_path = "/" + std::string(length, 'p') + "/provider-nonce.sqlite3";
    JournalHead head = *document.provider_price_journal_head;
    head.registration = registration;
    // The path is part of what the head signs, so a longer folder needs a new signature. With the
    // old one the document would be refused as Binding before its size could be tested.
    document.provider_price_journal_head = journal_test::signed_as_is(head);
    return document;
  };
  const std::size_t base = serialized(with_folder(1)).size();
  // Both sizes are unsigned, so a base above the limit would wrap in the next line and ask for a
  // huge folder name.
  ASSERT_LT(base, kMaxProfileDocumentBytes);
  // Each `p` adds one byte, and the base already holds one. With a limit of 10000 and a base of
  // 4000, the folder would need 6001 letters: the first one and 6000 more.
  const std::size_t fitting = 1 + kMaxProfileDocumentBytes - base;
  const std::string largest = serialized(with_folder(fitting));
  EXPECT_EQ(largest.size(), kMaxProfileDocumentBytes);
  // The document is built a second time for the comparison, which works only if signing the same
  // head twice gives the same signature.
  EXPECT_EQ(parse_profile_document(largest).value(), with_folder(fitting));
  // One letter more passes the limit by a single byte, and the document is refused when written,
  // before any reader meets it.
  EXPECT_EQ(serialize_profile_document(with_folder(fitting + 1)).error().kind, K::Corrupt);
}

}  // namespace
}  // namespace bw
