/*
 * Checks the signed head of the price journal: how the first head is made, how it is written, read
 * and digested, and which heads verification refuses. Reading and verifying are separate steps:
 * reading takes JSON and reports a bad form as Corrupt, while verifying takes a head and a
 * verifier and reports bad values or a foreign signature mostly as Binding. Tests of the member
 * rules sign the altered head again through the fixture, so that the signature fits and the rule
 * itself must refuse it. Tests of the signature leave the old one in place.
 */
#include "profile/price_journal/head/journal_head.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "profile/store/database/profile_generation.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace bw {
namespace {

using journal_test::genesis;
using journal_test::registration;
using journal_test::signed_as_is;

// A new head counts nothing yet but already uses up a generation: store generation 4 gives head
// generation 5.
TEST(PriceJournalHead, GenesisHeadStartsEmptyAtTheNextGeneration) {
  const JournalHead head = genesis(4);
  EXPECT_EQ(head.domain, "velmorant.brackenway.provider-price-journal-head/v2");
  EXPECT_EQ(head.domain.size(), 51U);
  EXPECT_EQ(head.sequence, 0U);
  EXPECT_EQ(head.execution_count, 0U);
  EXPECT_EQ(head.filled_count, 0U);
  EXPECT_EQ(head.tail_digest, std::string(64, '0'));
  EXPECT_EQ(head.generation, 5U);
  EXPECT_TRUE(same_nonce_store_binding(head.registration, registration()));
  EXPECT_EQ(head.signature.size(), 86U);
  EXPECT_TRUE(verify_price_journal_head(head, testing::installation_verifier()).ok());

  // Walks up to the upper bound. A store at the limit minus 2 still gets a head at the limit minus
  // 1, the highest generation allowed. One step further the head would need the limit itself,
  // which is an Overflow and not a Binding error.
  EXPECT_EQ(genesis(kGenerationLimit - 3).generation, kGenerationLimit - 2);
  auto last = make_genesis_journal_head(kGenerationLimit - 2, registration(),
                                        testing::installation_key(),
                                        testing::installation_verifier());
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->generation, kGenerationLimit - 1);
  auto beyond = make_genesis_journal_head(kGenerationLimit - 1, registration(),
                                          testing::installation_key(),
                                          testing::installation_verifier());
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().kind, ProfileErrorKind::Overflow);
  // Signed with a key that is not the profile's: refused at once.
  auto foreign = make_genesis_journal_head(4, registration(), testing::service_key(),
                                           testing::installation_verifier());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, ProfileErrorKind::Binding);
}

TEST(PriceJournalHead, StoredFormAndDigestFollowDeclarationOrder) {
  const JournalHead head = genesis(4);
  const std::string text = write_journal_head_json(head).value();
  // The whole text is compared, not just its values, because the digest is taken over these exact
  // bytes. Another member order or added white space in the writer would change the digest of
  // every head.
  EXPECT_EQ(text,
            R"({"domain":"velmorant.brackenway.provider-price-journal-head/v2","sequence":0,)"
            R"("execution_count":0,"filled_count":0,"tail_digest":")" +
                std::string(64, '0') +
                R"(","generation":5,"registration":{"storage_id":"0123456789abcdef0123456789abcdef",)"
                R"("database":{"volume_serial":7,"file_index":42,)"
                R"("resolved_path":"/srv/brackenway/data/authority/provider-nonce.sqlite3"}},)"
                R"("signature":")" +
                head.signature + R"("})");
  EXPECT_EQ(price_journal_head_digest(head).value(), sha256_hex(text));

  // Read back from the object form in any order, and from the array form.
  auto read = read_journal_head(parse_strict_json(text).value());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, head);
  EXPECT_EQ(write_journal_head_json(*read).value(), text);
  // Only the outer object turns into an array. The registration inside it stays an object with
  // named members.
  Json array = Json::array();
  for (const char* name : {"domain", "sequence", "execution_count", "filled_count", "tail_digest",
                           "generation", "registration", "signature"}) {
    array.push_back(parse_strict_json(text).value()[name]);
  }
  auto from_array = read_journal_head(array);
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_array, head);

  // The signature is part of the digest, but not of the signing bytes.
  JournalHead resigned = head;
  // A signature of the right length with other content. The digest must notice the swap, while the
  // signing bytes must not, since a signature cannot cover itself.
  resigned.signature = std::string(86, 'A');
  EXPECT_NE(price_journal_head_digest(resigned).value(), price_journal_head_digest(head).value());
  EXPECT_EQ(price_journal_head_kind().signing_bytes(resigned).value(),
            price_journal_head_kind().signing_bytes(head).value());

  // Each text breaks the form in one way: an unknown member, a sequence given as text, and a
  // volume serial of 4294967296, which is 2^32 and so one more than an unsigned 32-bit number
  // holds.
  for (const char* bad : {
           R"({"domain":"x","sequence":0,"execution_count":0,"filled_count":0,"tail_digest":"t",)"
           R"("generation":1,"registration":{"storage_id":"s","database":{"volume_serial":1,)"
           R"("file_index":1,"resolved_path":"/p"}},"signature":"s","extra":1})",
           R"({"domain":"x","sequence":"0","execution_count":0,"filled_count":0,"tail_digest":"t",)"
           R"("generation":1,"registration":{"storage_id":"s","database":{"volume_serial":1,)"
           R"("file_index":1,"resolved_path":"/p"}},"signature":"s"})",
           R"({"domain":"x","sequence":0,"execution_count":0,"filled_count":0,"tail_digest":"t",)"
           R"("generation":1,"registration":{"storage_id":"s","database":{"volume_serial":4294967296,)"
           R"("file_index":1,"resolved_path":"/p"}},"signature":"s"})",
       }) {
    auto refused = read_journal_head(parse_strict_json(bad).value());
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Corrupt) << bad;
  }
}

// A head after a rotation carries the sealed history's tip, written after
// the signature and covered by it; a head without one keeps the old form.
TEST(PriceJournalHead, TheArchiveTipIsSignedAndReadInBothForms) {
  auto anchored = make_genesis_journal_head(4, registration(), testing::installation_key(),
                                            testing::installation_verifier(), ArchiveTip{3, std::string(64, 'c')});
  ASSERT_TRUE(anchored.ok());
  const std::string text = write_journal_head_json(*anchored).value();
  // The expected ending begins with the quote that closes the signature value, which proves that
  // the archive comes directly after the signature and is the last member.
  EXPECT_TRUE(text.ends_with(R"(","archive":{"segments":3,"last_segment_digest":")" + std::string(64, 'c') +
                             R"("}})"))
      << text;
  // Both heads are built from the same store generation and registration, so the tip alone
  // accounts for the different signing bytes.
  EXPECT_NE(price_journal_head_kind().signing_bytes(*anchored).value(),
            price_journal_head_kind().signing_bytes(genesis(4)).value());
  auto read = read_journal_head(parse_strict_json(text).value());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, *anchored);
  // With a tip the array has nine values, the archive last; the head without one is read from
  // eight.
  Json array = Json::array();
  for (const char* name : {"domain", "sequence", "execution_count", "filled_count", "tail_digest", "generation",
                           "registration", "signature", "archive"}) {
    array.push_back(parse_strict_json(text).value()[name]);
  }
  auto from_array = read_journal_head(array);
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_array, *anchored);

  // The tip is signed: moving it breaks the signature; out of range or not
  // a digest is refused before the signature is looked at.
  struct Case {
    const char* what;
    ArchiveTip tip;
  };
  // These tips are well formed and the head is not signed again, so what fails is the old
  // signature over the new tip.
  for (const Case& c : {Case{"another count", {2, std::string(64, 'c')}},
                        Case{"another digest", {3, std::string(64, 'd')}}}) {
    JournalHead moved = *anchored;
    moved.archive = c.tip;
    EXPECT_FALSE(verify_price_journal_head(moved, testing::installation_verifier()).ok()) << c.what;
  }
  // Here the head is signed again after the change, which leaves the tip's own limits as the
  // reason to refuse: a count of 0, a count of 1,000,000 with its seven digits, and a digest of
  // one character.
  for (const Case& c : {Case{"no segment", {0, std::string(64, 'c')}},
                        Case{"past six digits", {1'000'000, std::string(64, 'c')}},
                        Case{"not a digest", {3, "c"}}}) {
    JournalHead bad = *anchored;
    bad.archive = c.tip;
    auto refused = verify_price_journal_head(signed_as_is(bad), testing::installation_verifier());
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Binding) << c.what;
  }
}

TEST(PriceJournalHead, VerificationRefusesEveryBrokenMember) {
  const JournalHead good = genesis(4);
  // A head filled exactly to both limits must still pass, which shows that the limits are
  // inclusive. The tail has to change too, because the tail of zeros belongs to an empty journal.
  JournalHead full = good;
  full.sequence = full.filled_count = kMaxPriceJournalEntries;
  full.execution_count = kMaxPriceExecutions;
  full.tail_digest = std::string(64, 'a');
  EXPECT_TRUE(verify_price_journal_head(signed_as_is(full), testing::installation_verifier()).ok());

  using Change = std::function<void(JournalHead&)>;
  struct Case {
    const char* what;
    Change change;
  };
  // Every change is meant to break just the rule it names, so the other members are kept in step
  // with it. Where entries are added, sequence and filled count move together and the tail becomes
  // a real digest value.
  const Case cases[] = {
      {"store file of another name",
       [](JournalHead& h) { h.registration.database.resolved_path = "/srv/data/authority/other.sqlite3"; }},
      {"relative store path",
       [](JournalHead& h) { h.registration.database.resolved_path = "authority/provider-nonce.sqlite3"; }},
      {"uppercase storage id",
       [](JournalHead& h) { h.registration.storage_id = "0123456789ABCDEF0123456789ABCDEF"; }},
      {"other domain", [](JournalHead& h) { h.domain = "velmorant.brackenway.economics-head/v1"; }},
      {"more entries than the limit",
       [](JournalHead& h) {
         h.sequence = h.filled_count = kMaxPriceJournalEntries + 1;
         h.tail_digest = std::string(64, 'a');
       }},
      {"more executions than the limit",
       [](JournalHead& h) {
         // The entry count is raised as well, since a head with more executions than entries is
         // refused by a rule of its own.
         h.sequence = h.filled_count = 5000;
         h.execution_count = kMaxPriceExecutions + 1;
         h.tail_digest = std::string(64, 'a');
       }},
      {"filled count apart from sequence",
       [](JournalHead& h) {
         h.sequence = 2;
         h.filled_count = 3;
         h.tail_digest = std::string(64, 'a');
       }},
      {"more executions than cells",
       [](JournalHead& h) {
         // Two executions cannot fit in one entry, as each needs at least its prepared phase
         // recorded.
         h.sequence = h.filled_count = 1;
         h.execution_count = 2;
         h.tail_digest = std::string(64, 'a');
       }},
      {"uppercase tail",
       [](JournalHead& h) {
         // One entry for one execution is a sound count, so only the capital letters in the tail
         // are wrong.
         h.sequence = h.filled_count = h.execution_count = 1;
         h.tail_digest = std::string(64, 'A');
       }},
      {"empty journal with a tail", [](JournalHead& h) { h.tail_digest = std::string(64, 'a'); }},
      {"generation at 2^53", [](JournalHead& h) { h.generation = kGenerationLimit; }},
  };
  for (const auto& c : cases) {
    // Starts from a fresh copy each time, so that changes do not pile up from case to case.
    JournalHead head = good;
    c.change(head);
    // Signing after the change matters: with the old signature every case would be refused for
    // that alone, and a missing member check would go unnoticed.
    auto checked = verify_price_journal_head(signed_as_is(head), testing::installation_verifier());
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().kind, ProfileErrorKind::Binding) << c.what;
  }

  // Generation 6 is a valid value, but the signature was made for 5.
  JournalHead changed = good;
  changed.generation += 1;
  EXPECT_EQ(verify_price_journal_head(changed, testing::installation_verifier()).error().kind,
            ProfileErrorKind::Binding);
  // Padding is a fault of form, so it is reported as Corrupt, unlike a well-formed signature that
  // does not match.
  JournalHead padded = good;
  padded.signature += "==";
  EXPECT_EQ(verify_price_journal_head(padded, testing::installation_verifier()).error().kind,
            ProfileErrorKind::Corrupt);
  EXPECT_EQ(verify_price_journal_head(good, testing::other_installation_verifier()).error().kind,
            ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw
