/*
 * Checks how one signed journal entry is written as text, which texts read back as that entry, and
 * which are refused with which kind of error. Both tests start from the same signed first entry
 * and its encoded form. The first feeds equivalent spellings to the reader and compares entry,
 * digest and re-encoded text; the second spoils the stored text in one place per case. Texts of
 * the wrong shape come back as Corrupt, while well-formed texts with a wrong value or signature
 * come back as Binding.
 */
#include "profile/price_journal/head/journal_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/strict_json.h"
#include "profile/price_journal/head/journal_step.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace bw {
namespace {

// Signs one step on top of a genesis head. That head has sequence 0 and generation 5, one past the
// store generation 4 passed in, so the entry gets sequence 1 and is signed at generation 6. The
// cases below search the stored text for these values and for "exec-1", so they must change
// together.
JournalEntry first_entry() {
  return sign_price_journal_step(journal_test::genesis(4),
                                 {"exec-1", ExecutionPhase::Prepared, std::string(64, 'e')}, 6,
                                 testing::installation_key(), testing::installation_verifier())
      .value()
      .entry;
}

ProfileResult<JournalEntry> decode(std::string_view stored) {
  return decode_price_journal_entry(stored, testing::installation_verifier());
}

// Replaces the first match only. When the text is not found the check records it, and
// std::string::replace then throws on npos, so a case cannot go on with unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(PriceJournalEntry, StoredFormReadsBackInEveryAcceptedShape) {
  const JournalEntry entry = first_entry();
  const std::string stored = encode_price_journal_entry(entry).value();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(stored.rfind(R"({"domain":"velmorant.brackenway.provider-price-journal/v2","sequence":1,)"
                         R"("previous_digest":")",
                         0),
            0U);
  const std::string digest = price_journal_entry_digest(entry).value();

  // Reordered members, white space around the value and the array form are
  // the same record: same signature check, same digest.
  const Json object = parse_strict_json(stored).value();
  // The array form has no names, so position alone says which member a value is. The list below
  // must keep the order in which the entry is written.
  Json array = Json::array();
  for (const char* name : {"domain", "sequence", "previous_digest", "previous_head_digest",
                           "execution_id", "column", "envelope_digest", "generation", "signature"}) {
    array.push_back(object[name]);
  }
  for (const std::string& form : {stored, " \t\r\n" + object.dump(2) + "\n ", array.dump()}) {
    auto read = decode(form);
    ASSERT_TRUE(read.ok()) << form;
    EXPECT_EQ(*read, entry);
    EXPECT_EQ(price_journal_entry_digest(*read).value(), digest);
    // Whatever form was read, writing it again gives the one canonical text.
    EXPECT_EQ(encode_price_journal_entry(*read).value(), stored);
  }
}

TEST(PriceJournalEntry, ReadingRefusesMalformedAndChangedRows) {
  const JournalEntry entry = first_entry();
  const std::string stored = encode_price_journal_entry(entry).value();
  std::string upper_digest = entry.envelope_digest;
  // The digest is made of the letter e, so upper case really changes it. The cast to unsigned char
  // is needed because toupper is undefined for negative char values.
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string stored;
    ProfileErrorKind kind;
  };
  // The padding brings the text to 131,073 bytes, one over the limit. Trailing spaces are
  // otherwise accepted, so length alone decides that case. The array has eight values where nine
  // are needed. A signature of 86 other characters has the right shape and fails as Binding, while
  // the added "==" breaks the shape and fails as Corrupt.
  const Case cases[] = {
      {"empty", "", ProfileErrorKind::Corrupt},
      {"longer than 131,072 bytes", stored + std::string(131072 - stored.size() + 1, ' '),
       ProfileErrorKind::Corrupt},
      {"extra member", replaced(stored, R"({"domain")", R"({"extra":1,"domain")"),
       ProfileErrorKind::Corrupt},
      {"missing member", replaced(stored, R"("sequence":1,)", ""), ProfileErrorKind::Corrupt},
      {"repeated member", replaced(stored, R"("sequence":1,)", R"("sequence":1,"sequence":1,)"),
       ProfileErrorKind::Corrupt},
      {"text sequence", replaced(stored, R"("sequence":1)", R"("sequence":"1")"),
       ProfileErrorKind::Corrupt},
      {"trailing character", stored + "x", ProfileErrorKind::Corrupt},
      {"array of eight", R"(["a",1,"b","c","d","e","f",1])", ProfileErrorKind::Corrupt},
      {"uppercase digest", replaced(stored, entry.envelope_digest, upper_digest),
       ProfileErrorKind::Binding},
      {"column in another case", replaced(stored, R"("prepared")", R"("Prepared")"),
       ProfileErrorKind::Binding},
      {"unknown column", replaced(stored, R"("prepared")", R"("arme")"),
       ProfileErrorKind::Binding},
      {"sequence 0", replaced(stored, R"("sequence":1)", R"("sequence":0)"),
       ProfileErrorKind::Binding},
      {"generation 2^53", replaced(stored, R"("generation":6)", R"("generation":9007199254740992)"),
       ProfileErrorKind::Binding},
      {"changed value", replaced(stored, R"("exec-1")", R"("exec-2")"), ProfileErrorKind::Binding},
      {"changed signature", replaced(stored, entry.signature, std::string(86, 'A')),
       ProfileErrorKind::Binding},
      {"padded signature", replaced(stored, entry.signature, entry.signature + "=="),
       ProfileErrorKind::Corrupt},
  };
  for (const auto& c : cases) {
    auto read = decode(c.stored);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().kind, c.kind) << c.what;
  }
  // The text is untouched here; only the verifier differs, so the refusal comes from the
  // signature.
  auto foreign = decode_price_journal_entry(stored, testing::other_installation_verifier());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw
