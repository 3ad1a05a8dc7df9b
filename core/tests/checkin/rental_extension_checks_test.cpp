// Whether a stored review may be resumed, the extension length, and what a
// fresh observation of the rental shows of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/context/rental_binding.h"
#include "core/checkin/rental_extension_checks.h"
#include "core/checkin/review_token.h"
#include "core/tests/checkin/session_fixture.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using testing::kObservedAt;
using testing::rental_binding;

constexpr std::uint64_t kIssued = kObservedAt + 10;

ReviewToken token() {
  testing::ScriptedRandom random;
  return sign_rental_extension_review(testing::installation_signer(), random, kIssued,
                                      kIssued + 120, rental_binding(), 90)
      .value();
}

TEST(ReviewTokenCurrent, EveryConditionMatters) {
  const ReviewToken base = token();
  const InstallationSigner& signer = testing::installation_signer();
  const ActiveRentalBinding fresh = rental_binding();
  EXPECT_TRUE(is_review_token_current(base, signer, fresh, kIssued));
  EXPECT_TRUE(is_review_token_current(base, signer, fresh, kIssued - 5));
  EXPECT_FALSE(is_review_token_current(base, signer, fresh, kIssued - 6));
  EXPECT_TRUE(is_review_token_current(base, signer, fresh, kObservedAt + 120));
  EXPECT_FALSE(is_review_token_current(base, signer, fresh, kObservedAt + 121));  // binding stale

  ActiveRentalBinding extended = fresh;
  extended.extended_minutes = 1;
  EXPECT_FALSE(is_review_token_current(base, signer, extended, kIssued));

  auto other_session =
      bind_installation_signer(testing::installation_key(), std::string(32, 'f'),
                               testing::kTestActivationEpoch, std::string(64, 'a'));
  EXPECT_FALSE(is_review_token_current(base, other_session.value(), fresh, kIssued));
  auto other_epoch = bind_installation_signer(testing::installation_key(), testing::kTestSessionId,
                                              8, std::string(64, 'a'));
  EXPECT_FALSE(is_review_token_current(base, other_epoch.value(), fresh, kIssued));
  auto other_hash = bind_installation_signer(testing::installation_key(), testing::kTestSessionId,
                                             testing::kTestActivationEpoch, std::string(64, 'b'));
  EXPECT_FALSE(is_review_token_current(base, other_hash.value(), fresh, kIssued));
  // Same identity, another key: the signature is not the installation's.
  auto service_bound = bind_installation_signer(testing::service_key(), testing::kTestSessionId,
                                                testing::kTestActivationEpoch,
                                                std::string(64, 'a'));
  EXPECT_FALSE(is_review_token_current(base, service_bound.value(), fresh, kIssued));

  ReviewToken tampered = base;
  tampered.requested_minutes = 91;
  EXPECT_FALSE(is_review_token_current(tampered, signer, fresh, kIssued));
}

TEST(RentalExtensionLength, SplitsMinutes) {
  EXPECT_FALSE(split_extension_minutes(0).has_value());
  EXPECT_EQ(split_extension_minutes(1), (ExtensionLength{0, 1}));
  EXPECT_EQ(split_extension_minutes(60), (ExtensionLength{1, 0}));
  EXPECT_EQ(split_extension_minutes(119), (ExtensionLength{1, 59}));
  EXPECT_EQ(split_extension_minutes(10080), (ExtensionLength{168, 0}));
  EXPECT_FALSE(split_extension_minutes(10081).has_value());
}

TEST(RentalExtensionObservation, Outcomes) {
  using R = RentalExtensionObservation;
  const ReviewToken review = token();  // 90 minutes on a 180-minute rental
  const std::uint64_t later = kObservedAt + 600;
  const auto applied = [&](ActiveRentalBinding& b) {
    b.observed_at = later;
    b.length_minutes = 270;
    b.extended_minutes = 90;
    b.ends_at += 90 * 60;
  };
  const auto unchanged = [&](ActiveRentalBinding& b) { b.observed_at = later; };
  struct Case {
    const char* what;
    std::function<void(ActiveRentalBinding&)> mutate;
    std::uint64_t t;
    R expected;
  };
  const Case cases[] = {
      {"applied at t", applied, later, R::Applied},
      {"applied, 120 s old", applied, later + 120, R::Applied},
      {"applied, 121 s old", applied, later + 121, R::Invalid},
      {"t before observation", applied, later - 1, R::Invalid},
      {"unchanged", unchanged, later, R::Unchanged},
      {"not later than the review", [](ActiveRentalBinding&) {}, kObservedAt, R::Invalid},
      {"another rental id",
       [&](ActiveRentalBinding& b) {
         applied(b);
         b.active_rental_id = "5002";
       },
       later, R::AnotherRental},
      {"another start",
       [&](ActiveRentalBinding& b) {
         unchanged(b);
         b.starts_at -= 1;
       },
       later, R::AnotherRental},
      {"another grant",
       [&](ActiveRentalBinding& b) {
         applied(b);
         b.grant_id = "grant-2";
       },
       later, R::Invalid},
      {"another generation",
       [&](ActiveRentalBinding& b) {
         applied(b);
         b.controller_generation = 4;
       },
       later, R::Invalid},
      {"extended by another amount",
       [&](ActiveRentalBinding& b) {
         b.observed_at = later;
         b.length_minutes = 240;
         b.extended_minutes = 60;
         b.ends_at += 60 * 60;
       },
       later, R::Invalid},
      {"invalid fresh binding",
       [&](ActiveRentalBinding& b) {
         applied(b);
         b.context_digest = std::string(64, 'C');
       },
       later, R::Invalid},
      {"rental ended at t",
       [&](ActiveRentalBinding& b) {
         unchanged(b);
         b.ends_at = later + 1;
       },
       later + 1, R::Invalid},
  };
  for (const auto& c : cases) {
    ActiveRentalBinding fresh = rental_binding();
    c.mutate(fresh);
    EXPECT_EQ(check_rental_extension_observation(review, fresh, c.t), c.expected) << c.what;
  }

  // Sums that would leave their ranges are invalid, not wrapped.
  ReviewToken huge = review;
  huge.binding.length_minutes = UINT32_MAX;
  huge.binding.extended_minutes = 0;
  ActiveRentalBinding fresh = rental_binding();
  unchanged(fresh);
  fresh.length_minutes = UINT32_MAX;
  EXPECT_EQ(check_rental_extension_observation(huge, fresh, later), R::Invalid);
}

}  // namespace
}  // namespace bw
