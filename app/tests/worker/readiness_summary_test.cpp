// The readiness summary on a natively created profile with a saved policy.

#include "app/worker/readiness_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/interfaces/no_profile_views.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/open_profile/initialization/profile_creation.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/fake_random.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// Runs build_profile_readiness_summary on a real profile handle and reads what it leaves in the
// worker. The fixture creates and admits a new profile, a test may save a policy, and the summary
// then fills worker_.snapshot, worker_.pricing_view and worker_.pricing_readiness. Those survive
// from one call to the next, so several tests call the summary twice and compare what was
// rewritten with what was kept. A default SessionReadiness has no callbacks set; the tests set
// some to steer the session step, scope authority and grants. Targets appear only if save_policy
// ran before the summary.
class ReadinessSummary : public ::testing::Test {
 protected:
  // Creation comes first, because admission consumes the native profile and yields the handle and
  // files the tests use. A failed ASSERT ends SetUp, and gtest then skips the test body, so no
  // test dereferences an empty handle_.
  void SetUp() override {
    auto native = initialize_new_profile(protection_, random_, dir_.path() + "/profile");
    ASSERT_TRUE(native);
    auto admitted = admit_for_initialization(std::move(*native), protection_);
    ASSERT_TRUE(admitted);
    handle_.emplace(std::move(admitted->handle));
    files_ = std::move(admitted->files);
    worker_.snapshot = empty_worker_snapshot();
    worker_.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
  }
  void save_policy() {
    AutomationPolicy p = policy_test::usd_day_parts();
    // The profile is new, so its first policy follows no earlier one.
    p.predecessor.reset();
    auto policy =
        build_automation_policy(p.predecessor, p.created_at, p.descriptor, p.controls, p.scope_kind, p.members, p.bounds);
    ASSERT_TRUE(policy);
    // The 0 matches the generation a new profile reports in the first test; after this one save
    // the summary reads 1.
    ASSERT_TRUE(save_automation_policy(*handle_, 0, std::move(*policy)));
  }

  // Declaration order matters: protection_ is built from dir_ and random_, so both must come
  // before it. Destruction runs in reverse, so the handle and files are released before the
  // directory object.
  testing::TempDir dir_{"bw-summary"};
  testing::ScriptedRandom random_;
  UserProtection protection_{dir_.path() + "/user-key", random_};
  std::optional<ProfileHandle> handle_;
  std::shared_ptr<NativeProfileFiles> files_;
  ProfileWorker worker_;
};

TEST_F(ReadinessSummary, WithoutAPolicyThereAreNoTargetsAndTheNoticeSaysSo) {
  ASSERT_TRUE(build_profile_readiness_summary(worker_, *handle_, {}));
  EXPECT_EQ(worker_.snapshot.profile_status, 2);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
  EXPECT_TRUE(worker_.pricing_readiness.targets.empty());
  EXPECT_TRUE(worker_.snapshot.pricing.saved_controls_text.starts_with("No pricing policy is saved."));
}

TEST_F(ReadinessSummary, ASavedPolicyGivesOneTargetPerRigAndTheNoticeIsWrittenOnce) {
  save_policy();
  ASSERT_TRUE(build_profile_readiness_summary(worker_, *handle_, {}));
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));
  const std::string loaded =
      "Saved pricing controls loaded. Turn On keeps each bounded target queued while its fresh guards are checked.";
  EXPECT_EQ(worker_.snapshot.pricing.saved_controls_text, loaded);
  ASSERT_EQ(worker_.pricing_readiness.targets.size(), 2u);
  for (const PricingTargetReadiness& t : worker_.pricing_readiness.targets) {
    // Without a session to confirm authority or grants, both targets wait; neither is dropped from
    // the list.
    EXPECT_EQ(t.state, TargetState::WaitingForReadiness);
    EXPECT_EQ(t.text, "Waiting for the account worker to classify current signed readiness.");
  }
  EXPECT_EQ(worker_.snapshot.pricing.readiness_text,
            "Refresh exact controller authority and a signed listing snapshot before Review.");

  SessionReadiness session;
  // Authority is granted for whatever policy is passed and a grant is found for whatever rig and
  // currency is asked, so both targets can become ready.
  session.scope_authority = [](const AutomationPolicy&) { return true; };
  session.find_grant = [](std::string_view, PricingCurrency) { return GrantStatus{"grant", 0, 0}; };
  // A marker in the view, not the snapshot: the second summary must copy it into the snapshot. If
  // it wrote the notice again, the loaded sentence would replace "kept".
  worker_.pricing_view.saved_controls_text = "kept";
  ASSERT_TRUE(build_profile_readiness_summary(worker_, *handle_, session));
  EXPECT_EQ(worker_.pricing_readiness.ready_count, 2u);
  EXPECT_EQ(worker_.snapshot.pricing.readiness_text, "Save owner economics for the reviewed rig before Review.");
  EXPECT_EQ(worker_.snapshot.pricing.saved_controls_text, "kept");
  // Ready targets alone do not open Review: with ready_count at 2 the missing owner economics
  // still hold it back, while Turn On is already allowed.
  EXPECT_FALSE(worker_.pricing_readiness.review_allowed);
  EXPECT_TRUE(worker_.pricing_readiness.turn_on_allowed);
}

// The status line that shows the readiness sentence follows it when it
// changes without a command (a stopped cycle closed, authority came back),
// so it never names a hold the buttons no longer have; a line that shows
// any other sentence is left as it is.
TEST_F(ReadinessSummary, AStatusLineShowingTheReadinessSentenceFollowsIt) {
  save_policy();
  ASSERT_TRUE(build_profile_readiness_summary(worker_, *handle_, {}));
  // The sentence for no session, kept to compare with both later summaries.
  const std::string before = worker_.pricing_view.readiness_text;
  SessionReadiness session;
  session.scope_authority = [](const AutomationPolicy&) { return true; };
  session.find_grant = [](std::string_view, PricingCurrency) { return GrantStatus{"grant", 0, 0}; };

  worker_.snapshot.status_text = before;  // as a pricing command leaves it
  ASSERT_TRUE(build_profile_readiness_summary(worker_, *handle_, session));
  // Without this check the next one would prove little: had the sentence not changed, a status
  // line left untouched would equal it as well.
  EXPECT_NE(worker_.pricing_view.readiness_text, before);
  EXPECT_EQ(worker_.snapshot.status_text, worker_.pricing_view.readiness_text);

  worker_.snapshot.status_text = "Signed in.";
  ASSERT_TRUE(build_profile_readiness_summary(worker_, *handle_, {}));
  // Dropping the session brings the first sentence back, so the readiness text did change in this
  // call and the status line had a change it could have followed.
  EXPECT_EQ(worker_.pricing_view.readiness_text, before);
  EXPECT_EQ(worker_.snapshot.status_text, "Signed in.");
}

// The account session's step runs at the generation the summary read and
// before the session is asked for scope authority; its failure is the
// summary's result, reported rather than passed over, and the pricing view
// is not rebuilt on a session that was just closed.
TEST_F(ReadinessSummary, TheSessionStepRunsFirstAtTheReadGenerationAndItsFailureIsTheResult) {
  save_policy();
  // Both callbacks append here, so one comparison fixes their order, their number and the
  // generation passed.
  std::vector<std::string> calls;
  SessionReadiness session;
  session.account_session = [&](std::uint64_t generation) {
    calls.push_back("session at " + std::to_string(generation));
    return Ok<StorageError>();
  };
  session.scope_authority = [&](const AutomationPolicy&) {
    calls.push_back("authority");
    return true;
  };
  ASSERT_TRUE(build_profile_readiness_summary(worker_, *handle_, session));
  // One "authority" for a policy with two targets: scope authority is asked once for the whole
  // policy, not once per rig. The 1 is the generation after the single save.
  EXPECT_EQ(calls, (std::vector<std::string>{"session at 1", "authority"}));

  calls.clear();
  // A marker that a rebuild of the pricing view would overwrite.
  worker_.pricing_view.readiness_text = "before";
  // Only the session step is replaced. The scope_authority callback from above is still set, so
  // "authority" would show up in calls if the summary went on after the failure.
  session.account_session = [&](std::uint64_t) -> StorageStatus {
    calls.push_back("session");
    return storage_error(ProfileError{ProfileErrorKind::Conflict});
  };
  const StorageStatus failed = build_profile_readiness_summary(worker_, *handle_, session);
  ASSERT_FALSE(failed.ok());
  // The conflict arrives with its kind intact, inside a StorageError of kind Profile.
  EXPECT_EQ(failed.error(), (StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Conflict}}));
  EXPECT_EQ(calls, std::vector<std::string>{"session"});
  EXPECT_EQ(worker_.pricing_view.readiness_text, "before");
}

}  // namespace
}  // namespace bw
