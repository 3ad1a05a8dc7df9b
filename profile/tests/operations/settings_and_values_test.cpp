// The checked constructors of the settings and automation values: each
// refuses with its kind and builds nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "profile/documents/presentation_settings.h"
#include "profile/operations/automation/automation_values.h"
#include "profile/operations/settings_checks.h"

namespace bw {
namespace {

using K = ProfileErrorKind;

// Turns success into nullopt, so the tables can state success and each refusal in one column and
// compare them with one EXPECT_EQ.
template <class T>
std::optional<K> kind_of(const ProfileResult<T>& result) {
  return result ? std::nullopt : std::optional<K>(result.error().kind);
}

// Has the right form for a digest, 64 lowercase hex characters, but is not computed from any
// document here; the forged review below depends on that.
const std::string kDigest(64, 'a');

TEST(SettingsChecks, StrategyDescriptorRevisionsAndDigest) {
  struct Case {
    std::string revision;
    std::string digest;
    std::optional<K> expected;
  };
  // A revision may be 1 to 128 characters long and may hold hyphens but no dot. The digest must
  // have exactly 64 characters with lowercase letters, so both 63 characters and capitals are
  // refused.
  const std::vector<Case> cases = {
      {"shared-usd-day-controls-v1", kDigest, std::nullopt},
      {std::string(128, 'r'), kDigest, std::nullopt},
      {std::string(129, 'r'), kDigest, K::Corrupt},
      {"", kDigest, K::Corrupt},
      {"revision.v1", kDigest, K::Corrupt},
      {"revision", std::string(64, 'A'), K::Corrupt},
      {"revision", std::string(63, 'a'), K::Corrupt},
  };
  for (const Case& c : cases) {
    // The revision under test stands in each of the four places in turn.
    for (int place = 0; place < 4; ++place) {
      // The other three places hold an accepted revision, so a refusal can come only from the
      // value under test or from the digest. A check missing for one place would show at that
      // index.
      std::vector<std::string> revisions(4, "qualified-public-market-v1");
      revisions[static_cast<std::size_t>(place)] = c.revision;
      auto built = new_strategy_descriptor(revisions[0], revisions[1], revisions[2], revisions[3], c.digest);
      EXPECT_EQ(kind_of(built), c.expected) << c.revision << " at " << place;
      if (built) {
        EXPECT_EQ(built->descriptor_digest, c.digest);
      }
    }
  }
}

TEST(SettingsChecks, AutomationControlsLimits) {
  struct Case {
    std::uint32_t minimum;
    std::optional<std::uint32_t> maximum;
    std::optional<std::string> step;
    std::optional<std::string> daily;
    std::uint64_t cadence;
    std::optional<K> expected;
  };
  // The minimum may not go below 3, nor the maximum below the minimum. A daily amount needs a step
  // amount beside it, but may be smaller than it, as 100 with 10 shows. Amounts are whole numbers
  // from zero up, so 100.5, -1 and abc are refused. The cadence must fit in 32 bits: 4,294,967,295
  // passes and one more does not.
  const std::vector<Case> cases = {
      {3, 3, std::nullopt, std::nullopt, 0, std::nullopt},
      {3, 2, std::nullopt, std::nullopt, 0, K::Corrupt},
      {2, std::nullopt, std::nullopt, std::nullopt, 0, K::Corrupt},
      {3, std::nullopt, std::nullopt, "10", 0, K::Corrupt},
      {3, std::nullopt, "100", "10", 0, std::nullopt},
      {3, std::nullopt, "100.5", std::nullopt, 0, K::Corrupt},
      {3, std::nullopt, "0", "100", 0, std::nullopt},
      {3, std::nullopt, "5", "abc", 0, K::Corrupt},
      {3, std::nullopt, "-1", std::nullopt, 0, K::Corrupt},
      {3, std::nullopt, std::nullopt, std::nullopt, 4'294'967'295u, std::nullopt},
      {3, std::nullopt, std::nullopt, std::nullopt, 4'294'967'296u, K::Corrupt},
  };
  for (const Case& c : cases) {
    // The cadence is passed before the minimum here although it stands after the amounts in the
    // table.
    auto built = new_automation_controls(AutomationStrategy::Balanced, std::nullopt, c.cadence, c.minimum, c.maximum,
                                         c.step, c.daily);
    EXPECT_EQ(kind_of(built), c.expected) << c.minimum << " " << c.step.value_or("-") << " " << c.cadence;
  }
  auto none = new_automation_controls(AutomationStrategy::Fast, 60, 0, 3, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  // A cadence of 0 is accepted and stored as no cadence, while the cooldown of 60 is kept as
  // given.
  EXPECT_EQ(none->cadence_seconds, std::nullopt);
  EXPECT_EQ(none->cooldown_seconds, 60u);
}

TEST(SettingsChecks, PublicConnections) {
  PresentationSettings current;
  // Starts at 4, a value no row expects, so a result that merely kept the old count would fail.
  current.public_connections = 4;
  struct Case {
    bool on;
    std::uint64_t count;
    std::optional<K> expected;
    std::optional<std::uint8_t> stored;
  };
  // Switched on, the count must lie from 1 to 8; 0 and 9 are refused as Binding. Switched off, the
  // count is ignored, so even 99 is accepted and nothing is stored.
  const std::vector<Case> cases = {
      {true, 0, K::Binding, {}}, {true, 9, K::Binding, {}},     {true, 1, std::nullopt, 1},
      {true, 8, std::nullopt, 8}, {false, 0, std::nullopt, {}}, {false, 99, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto built = with_public_connections(current, c.on, c.count);
    EXPECT_EQ(kind_of(built), c.expected) << c.on << " " << c.count;
    // A refused row has no settings to look at. For the accepted ones the remaining fields must
    // come through from `current` unchanged.
    if (!built) continue;
    EXPECT_EQ(built->public_connections, c.stored);
    EXPECT_EQ(built->locale, current.locale);
    EXPECT_EQ(built->display_currency, current.display_currency);
    EXPECT_EQ(built->strategy, current.strategy);
  }
}

TEST(AutomationValues, DigestedDocumentLengths) {
  // An empty document is refused, as is one byte more than the limit; exactly the limit is
  // accepted.
  EXPECT_EQ(kind_of(new_digested_document({})), K::Corrupt);
  EXPECT_EQ(kind_of(new_digested_document(std::vector<std::uint8_t>(kMaxDigestedDocumentBytes + 1, 'x'))),
            K::Corrupt);
  auto largest = new_digested_document(std::vector<std::uint8_t>(kMaxDigestedDocumentBytes, 'x'));
  ASSERT_TRUE(largest.ok());
  auto one = new_digested_document(std::vector<std::uint8_t>{'a', 'b', 'c'});
  ASSERT_TRUE(one.ok());
  // The published SHA-256 test value for the three bytes abc, so the hash is checked against an
  // independent result.
  EXPECT_EQ(one->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Capitals spell the same hash, but the comparison is by exact text and refuses them. The 64
  // zeros have the right form and simply belong to no such document.
  std::string upper = one->sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify_document_sha256(one->document, upper).error().kind, K::Binding);
  EXPECT_EQ(verify_document_sha256(one->document, std::string(64, '0')).error().kind, K::Binding);
}

TEST(AutomationValues, ReviewReferencesAndReviews) {
  struct Case {
    std::string id;
    std::string digest;
    std::uint64_t generation;
    std::optional<K> expected;
  };
  // The id follows the same rule as a revision: 1 to 128 characters and no dot. The generation
  // starts at 1, so 0 is refused even with a good id and digest.
  const std::vector<Case> cases = {
      {"request-1", kDigest, 1, std::nullopt},  {std::string(128, 'q'), kDigest, 7, std::nullopt},
      {std::string(129, 'q'), kDigest, 1, K::Corrupt}, {"request.1", kDigest, 1, K::Corrupt},
      {"", kDigest, 1, K::Corrupt},             {"request-1", std::string(64, 'F'), 1, K::Corrupt},
      {"request-1", kDigest, 0, K::Corrupt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(new_review_reference(c.id, c.generation, 2, c.digest)), c.expected) << c.id;
  }

  const DigestedDocument request = new_digested_document(std::vector<std::uint8_t>{'r'}).value();
  EXPECT_EQ(kind_of(new_automation_review(std::string(129, 'v'), kDigest, kDigest, request, 1)), K::Corrupt);
  EXPECT_EQ(kind_of(new_automation_review("review.1", kDigest, kDigest, request, 1)), K::Corrupt);
  // Keeps the bytes and swaps in a well-formed digest that is not theirs. The review has to hash
  // the document again to notice, and answers Binding, where a malformed field gives Corrupt.
  DigestedDocument forged = request;
  forged.sha256 = kDigest;
  EXPECT_EQ(kind_of(new_automation_review("review-1", kDigest, kDigest, forged, 1)), K::Binding);
  // The same arguments with the untouched request succeed, so the refusals above come from the one
  // value changed in each.
  EXPECT_TRUE(new_automation_review("review-1", kDigest, kDigest, request, 1).ok());
}

}  // namespace
}  // namespace bw
