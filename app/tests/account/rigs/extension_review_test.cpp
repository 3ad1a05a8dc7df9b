// The rental-extension review: the duration rules, each refusal leaving the
// profile untouched, a saved review shown and kept, a repeat recognised, a
// lapsed intent closed before a new one, and cancelling.

#include "app/account/rigs/extension_review.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/tests/account/session/account_session_fixture.h"
#include "core/util/hex.h"
#include "platform/time/local_time_texts.h"
#include "profile/side_records/rental_extension_pending.h"
#include "testing/fake_random.h"
#include "testing/hex_decode.h"

namespace bw::account_test {
namespace {

TEST(ParseExtensionMinutesTest, AcceptsOnlyExactDigitsWithinOneWeek) {
  struct Case {
    const char* hours;
    const char* minutes;
    std::optional<std::uint32_t> total;
  };
  const Case cases[] = {
      {"168", "0", 10'080}, {"168", "1", std::nullopt}, {"0", "0", std::nullopt}, {"0", "1", 1u},
      {"1", "59", 119u},    {"1", "60", std::nullopt},  {"01", "05", 65u},       {"+1", "0", std::nullopt},
      {" 1", "0", std::nullopt}, {"1 ", "0", std::nullopt}, {"1", "-0", std::nullopt}, {"", "5", std::nullopt},
      {"1", "", std::nullopt},  {"1000", "0", std::nullopt}, {"001", "000", std::nullopt}, {"999", "0", std::nullopt},
      {"1.5", "0", std::nullopt}, {"\xd9\xa1", "0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_extension_minutes(c.hours, c.minutes), c.total) << '"' << c.hours << "\" \"" << c.minutes << '"';
  }
}

class ExtensionReviewTest : public AccountSessionFixture {
 public:
  void SetUp() override {
    AccountSessionFixture::SetUp();
    const auto seed = from_hex(testing::kInstallationSeedHex).value();
    store_.read_generation = [this]() -> StorageResult<std::uint64_t> {
      if (fail_reads_) return storage_error(ProfileError{ProfileErrorKind::Database});
      return generation_;
    };
    store_.read_identity = [seed]() -> StorageResult<InstallationIdentity> {
      auto key = IdentitySigningKey::from_seed(seed);
      return InstallationIdentity{std::nullopt, std::move(*key)};
    };
    store_.load_pending = [this] { return StorageResult<std::vector<PendingExtension>>(rows_); };
    store_.record_pending = [this](std::uint64_t generation, const ReviewToken& token) -> StorageResult<std::uint64_t> {
      if (generation != generation_) return storage_error(ProfileError{ProfileErrorKind::Conflict});
      PendingExtension row;
      row.domain = std::string(kRentalExtensionPendingDomain);
      row.token = token;
      rows_.push_back(row);
      ++records_;
      return ++generation_;
    };
    store_.complete = [this](std::uint64_t generation, const PendingExtension& row, ExtensionNotSentReason reason,
                             std::uint64_t) -> StorageResult<std::uint64_t> {
      if (generation != generation_ || fail_completion_) return storage_error(ProfileError{ProfileErrorKind::Conflict});
      completions_.push_back(reason);
      std::erase_if(rows_, [&](const PendingExtension& r) { return r.token.request_id == row.token.request_id; });
      return ++generation_;
    };
    fresh_ = binding_at(now());
  }

  ActiveRentalBinding binding_at(std::uint64_t observed_at) const {
    ActiveRentalBinding b;
    b.provider = "miningrigrentals";
    b.account_id = "acct-1";
    b.grant_id = "grant";
    b.provider_userid = "4242";
    b.rig_id = kRig;
    b.controller_generation = 3;
    b.controller_proof_id = kProof;
    b.active_rental_id = "5001";
    b.observed_at = observed_at;
    b.starts_at = observed_at - 3600;
    b.ends_at = observed_at + 7200;
    b.length_minutes = 180;
    b.context_digest = std::string(64, 'c');
    return b;
  }

  ExtensionReviewParts parts() {
    return ExtensionReviewParts{session_, context(), store_, random_, [this] { ++refreshes_; },
                                [this](std::string_view rig_id, std::uint64_t) -> std::optional<ActiveRentalBinding> {
                                  if (!fresh_ || rig_id != fresh_->rig_id) return std::nullopt;
                                  return fresh_;
                                }};
  }
  StorageStatus review(const char* hours, const char* minutes, std::uint64_t generation = 0) {
    auto p = parts();
    return check_extension_review(p, generation ? generation : generation_, kRig, hours, minutes);
  }
  StorageStatus cancel(std::string_view request_id) {
    auto p = parts();
    return cancel_rental_extension_review(p, generation_, request_id);
  }
  std::string status() { return shared_.copy()->extension_review_message; }

  ExtensionReviewStore store_;
  testing::ScriptedRandom random_;
  std::vector<PendingExtension> rows_;
  std::vector<ExtensionNotSentReason> completions_;
  std::optional<ActiveRentalBinding> fresh_;
  std::uint64_t generation_ = 40;
  int records_ = 0;
  int refreshes_ = 0;
  bool fail_reads_ = false;
  bool fail_completion_ = false;
};

TEST_F(ExtensionReviewTest, AWeekIsSignedKeptAndShownButOneMinuteMoreIsRefused) {
  ASSERT_TRUE(review("168", "1"));
  EXPECT_EQ(status(), kExtensionDurationInvalidText);
  EXPECT_EQ(records_, 0);

  ASSERT_TRUE(review("168", "0"));
  EXPECT_EQ(status(), kExtensionSavedText);
  ASSERT_EQ(rows_.size(), 1u);
  EXPECT_EQ(generation_, 41u);
  const ReviewToken& token = rows_.front().token;
  EXPECT_EQ(token.requested_minutes, 10'080u);
  EXPECT_EQ(token.issued_at, now());
  EXPECT_EQ(token.expires_at, now() + 120);
  EXPECT_EQ(token.binding, *fresh_);
  EXPECT_TRUE(verify_rental_extension_intent(token, testing::installation_key().public_key()));
  EXPECT_EQ(refreshes_, 1);

  ASSERT_TRUE(session_.prepared_review);
  EXPECT_EQ(session_.prepared_review->request_id, token.request_id);
  const auto view = shared_.copy()->extension_review;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->rig_id, kRig);
  EXPECT_EQ(view->rental_id, "5001");
  EXPECT_EQ(view->minutes, 10'080u);
  EXPECT_EQ(view->review_text, std::string("Prepared signed review \u00b7 rig 101 \u00b7 rental 5001 \u00b7 add 168h 0m "
                                           "\u00b7 expires ") +
                                   format_local_datetime(now() + 120));
}

TEST_F(ExtensionReviewTest, EachRefusalSaysSoAndTouchesNothing) {
  struct Case {
    const char* name;
    std::function<void(ExtensionReviewTest&)> change;
    std::string_view text;
  };
  const Case cases[] = {
      {"clock", [](ExtensionReviewTest& t) { t.clock_.set_wall_seconds(-1); }, kExtensionClockUnavailableText},
      {"binding", [](ExtensionReviewTest& t) { t.fresh_.reset(); }, kExtensionNoBindingText},
      {"session", [](ExtensionReviewTest& t) { t.session_.client.reset(); }, kExtensionNoSessionText},
      {"epoch", [](ExtensionReviewTest& t) { t.session_.identity.activation_epoch.reset(); }, kExtensionNoSessionText},
      {"verification", [](ExtensionReviewTest& t) { t.verification_present_ = false; }, kExtensionNoVerificationText},
      {"verified session", [](ExtensionReviewTest& t) { t.verification_.session_id = std::string(32, 'f'); },
       kExtensionIdentityChangedText},
      {"verified epoch", [](ExtensionReviewTest& t) { ++t.verification_.activation_epoch; },
       kExtensionIdentityChangedText},
      {"account", [](ExtensionReviewTest& t) { t.verification_.account_id = "acct-2"; }, kExtensionIdentityChangedText},
      {"proof", [](ExtensionReviewTest& t) { t.verification_.proof_ids = {std::string(32, 'b')}; },
       kExtensionIdentityChangedText},
      {"unverified rig", [](ExtensionReviewTest& t) { t.verification_.proof_rig_ids = {"102"}; },
       kExtensionIdentityChangedText},
      {"unbindable session", [](ExtensionReviewTest& t) { t.session_.identity.session_id = t.verification_.session_id = "not-hex"; },
       kExtensionUnboundSignerText},
  };
  const auto wall = static_cast<std::int64_t>(now());
  for (const Case& c : cases) {
    clock_.set_wall_seconds(wall);
    SetUp();
    c.change(*this);
    ASSERT_TRUE(review("1", "30")) << c.name;
    EXPECT_EQ(status(), c.text) << c.name;
    EXPECT_EQ(records_, 0) << c.name;
    EXPECT_FALSE(session_.prepared_review) << c.name;
    EXPECT_FALSE(shared_.copy()->extension_review) << c.name;
  }
}

TEST_F(ExtensionReviewTest, AStaleGenerationOrAStoreFailureIsTheCommandsFailure) {
  auto got = review("1", "0", generation_ - 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().profile.kind, ProfileErrorKind::Conflict);
  fail_reads_ = true;
  got = review("1", "0");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().profile.kind, ProfileErrorKind::Database);
  EXPECT_EQ(records_, 0);
}

TEST_F(ExtensionReviewTest, ARepeatIsRecognisedAndADifferentReviewWaitsForTheFirst) {
  ASSERT_TRUE(review("2", "15"));
  const std::string first = rows_.front().token.request_id;
  session_.prepared_review.reset();  // as after a restart

  ASSERT_TRUE(review("2", "15"));
  EXPECT_EQ(status(), kExtensionAlreadyDurableText);
  EXPECT_EQ(records_, 1);
  ASSERT_TRUE(session_.prepared_review);
  EXPECT_EQ(session_.prepared_review->request_id, first);

  ASSERT_TRUE(review("2", "16"));
  EXPECT_EQ(status(), kExtensionOtherIntentText);
  EXPECT_EQ(records_, 1);
  EXPECT_TRUE(completions_.empty());

  // A review being retired is never taken for the same one.
  session_.prepared_review->closing = true;
  ASSERT_TRUE(review("2", "15"));
  EXPECT_EQ(status(), kExtensionOtherIntentText);

  rows_.push_back(rows_.front());
  rows_.back().token.request_id = "other";
  session_.prepared_review->closing = false;
  ASSERT_TRUE(review("2", "15"));
  EXPECT_EQ(status(), kExtensionOtherIntentText);
  EXPECT_TRUE(completions_.empty());
}

TEST_F(ExtensionReviewTest, ALapsedIntentIsClosedFirstThenTheNewReviewIsSaved) {
  ASSERT_TRUE(review("1", "0"));
  const std::string first = rows_.front().token.request_id;

  advance(120);  // the token's expiry
  fresh_ = binding_at(now());
  ASSERT_TRUE(review("1", "0"));
  EXPECT_EQ(completions_, std::vector{ExtensionNotSentReason::Expired});
  ASSERT_EQ(rows_.size(), 1u);
  EXPECT_NE(rows_.front().token.request_id, first);
  EXPECT_EQ(generation_, 43u);  // recorded at the completion's generation
  EXPECT_EQ(status(), kExtensionSavedText);

  fresh_->active_rental_id = "5002";
  ASSERT_TRUE(review("1", "0"));
  EXPECT_EQ(completions_, (std::vector{ExtensionNotSentReason::Expired, ExtensionNotSentReason::BindingChanged}));
  EXPECT_EQ(rows_.front().token.binding.active_rental_id, "5002");

  // A completion that fails leaves the intent pending and nothing new is made.
  fresh_->active_rental_id = "5003";
  fail_completion_ = true;
  ASSERT_FALSE(review("1", "0"));
  ASSERT_EQ(rows_.size(), 1u);
  EXPECT_EQ(rows_.front().token.binding.active_rental_id, "5002");
}

TEST_F(ExtensionReviewTest, CancellingClosesOnlyTheCurrentReview) {
  auto got = cancel("unknown");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().profile.kind, ProfileErrorKind::Binding);

  ASSERT_TRUE(review("0", "45"));
  const std::string id = rows_.front().token.request_id;
  session_.prepared_review.reset();
  got = cancel(id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().profile.kind, ProfileErrorKind::Binding);
  EXPECT_TRUE(completions_.empty());

  ASSERT_TRUE(review("0", "45"));  // shown again as the current review
  ASSERT_TRUE(cancel(id));
  EXPECT_EQ(completions_, std::vector{ExtensionNotSentReason::UserCancelled});
  EXPECT_TRUE(rows_.empty());
  EXPECT_FALSE(session_.prepared_review);
  EXPECT_FALSE(shared_.copy()->extension_review);
  EXPECT_EQ(status(), kExtensionCancelledText);

  clock_.set_wall_seconds(-1);
  got = cancel(id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().profile.kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw::account_test
