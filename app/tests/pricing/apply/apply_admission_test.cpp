// The Apply admission's first refusals, before anything is read from the
// network: a command against an older generation, an execution still open,
// a Review that is not stored; and the economics reference of a reviewed
// reply.

#include "app/pricing/apply/apply_admission.h"

#include <gtest/gtest.h>

#include "app/tests/pricing/apply/apply_road_fixture.h"
#include "app/tests/pricing/scripted_pricing_account.h"

namespace bw::apply_test {
namespace {

// Counts how often an admission asks the account for a pricing context. A count still at 0 shows
// that the refusal came before that step.
class ApplyAdmissionTest : public ApplyRoad {
 protected:
  // Builds a new admission for each call. The environment points at account_ and the clock and
  // random source of the fixture, which therefore have to outlive it. The context callback returns
  // nothing, so no test here can go on to a permit.
  SingleRigAdmission admission() {
    ApplyAdmissionEnvironment env;
    env.account = &account_;
    account_.context = [this](const std::string&, const std::string&, std::uint64_t) {
      ++contexts_;
      return std::optional<PreparedPricingContext>{};
    };
    env.credentials = credentials();
    env.clock = &worker_clock_;
    env.random = &random_;
    return SingleRigAdmission(handle(), std::move(env));
  }
  int contexts_ = 0;
  testing::ScriptedPricingAccount account_;
};

TEST_F(ApplyAdmissionTest, AnOlderGenerationIsAConflictBeforeAnythingElse) {
  // One above the profile's own generation, so the two do not match. The review id is not stored
  // either, yet the result is Conflict: the generation is compared first.
  auto refused = admission().admit(generation() + 1, "review-1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Conflict);
  EXPECT_EQ(contexts_, 0);
}

TEST_F(ApplyAdmissionTest, AnOpenExecutionHoldsTheApply) {
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  ASSERT_FALSE(dispatch(*permitted).ok());  // left open at its readback
  // Taken after the permit and the failed dispatch, so that the later comparison counts just what
  // the admission sends.
  const std::size_t sent = service_->log().size();
  auto held = admission().admit(generation(), "review-1");
  // Being held is a successful result that carries a reason, not an error; hence ok() is true and
  // the permit is empty.
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held->held.has_value());
  EXPECT_EQ(*held->held, kHeldEarlierWork);
  EXPECT_FALSE(held->permit.has_value());
  EXPECT_EQ(service_->log().size(), sent);
  EXPECT_EQ(contexts_, 0);
}

TEST_F(ApplyAdmissionTest, AReviewThatIsNotStoredIsAStoreFailure) {
  // The generation matches and no execution is open, which leaves the unknown review id as the
  // cause of the refusal.
  auto refused = admission().admit(generation(), "review-unknown");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(contexts_, 0);
}

// Separates two answers: references that are absent or null are a plain "not current", whereas an
// incomplete or malformed set is a Binding error. A complete set is then still not current for a
// rig without synchronized economics.
TEST_F(ApplyAdmissionTest, TheReviewedEconomicsReference) {
  const std::string hex(64, 'a');
  Json full = Json::object();
  for (const char* name : {"economics_reference", "effective_settings_digest", "commercial_policy_digest",
                           "fx_reference"}) {
    full[name] = hex;
  }
  Json partial = full;
  partial.erase("fx_reference");
  Json malformed = full;
  // Three uppercase characters in place of the 64 lowercase hex digits that the other fields hold.
  malformed["economics_reference"] = "ABC";
  Json nulls = Json::object();
  nulls["economics_reference"] = nullptr;

  auto none = is_review_economics_current(handle(), "42", Json::object());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  auto all_null = is_review_economics_current(handle(), "42", nulls);
  ASSERT_TRUE(all_null.ok());
  EXPECT_FALSE(*all_null);
  for (const Json* bad : {&partial, &malformed}) {
    auto refused = is_review_economics_current(handle(), "42", *bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Binding);
  }
  // Complete, but the rig has no synchronized economics.
  auto unsynchronized = is_review_economics_current(handle(), "42", full);
  ASSERT_TRUE(unsynchronized.ok());
  EXPECT_FALSE(*unsynchronized);
}

}  // namespace
}  // namespace bw::apply_test
