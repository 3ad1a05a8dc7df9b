#include "profile/migration/cutover/cutover_recovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/tests/migration/cutover/recovery_fixture.h"

namespace bw {
namespace {

using cutover_test::CutoverRecovery;

TEST_F(CutoverRecovery, ACommittedAttemptFinishesAndThenComparesItsCompletion) {
  commit_all();
  const std::string completion = testing::read_text_file(backup_path("cutover-complete.json"));
  for (int round = 0; round < 2; ++round) {
    auto recovered = recover();
    ASSERT_TRUE(recovered.ok()) << round;
    EXPECT_EQ(recovered->path, CutoverRecoveryPath::Finished);
    EXPECT_EQ(recovered->profile.cutover->record.generation, 42u);
  }
  EXPECT_EQ(testing::read_text_file(backup_path("cutover-complete.json")), completion);
}

enum class Leftover { CompletionWithoutRow, SelectorReplaced, SameAttempt, PricedPolicyLeft, NoIntent };

struct RefusalCase {
  const char* name;
  Leftover leftover;
  StorageErrorKind kind;
  PlatformError platform;
  ProfileErrorKind profile;
};

// Each inconsistent attempt in a fresh profile of its own.
class CutoverRecoveryRefusal : public CutoverRecovery, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void leave(Leftover leftover) {
    switch (leftover) {
      case Leftover::CompletionWithoutRow:
        prepare_only();
        testing::write_text_file(backup_path("cutover-complete.json"), "{}");
        break;
      case Leftover::SelectorReplaced:
        commit_all();
        std::remove((dir_ / "credential-location.json").c_str());
        testing::write_text_file(dir_ / "credential-location.json", "{\"other\":1}");
        break;
      case Leftover::SameAttempt:
        prepare_only();
        break;
      case Leftover::PricedPolicyLeft: {
        commit_all();
        auto db = raw();
        cutover_test::exec_sql(db, "INSERT INTO rig_policies VALUES('1002','BTC',1,'{\"auto_enabled\":true}',1)");
        break;
      }
      case Leftover::NoIntent:
        break;
    }
  }
};

TEST_P(CutoverRecoveryRefusal, RefusesTheAttempt) {
  const RefusalCase& c = GetParam();
  leave(c.leftover);
  auto recovered = recover(c.leftover == Leftover::SameAttempt ? std::string(32, 'a') : std::string(32, 'b'));
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error().kind, c.kind);
  if (c.kind == StorageErrorKind::Platform) {
    EXPECT_EQ(recovered.error().platform, c.platform);
  }
  if (c.kind == StorageErrorKind::Profile) {
    EXPECT_EQ(recovered.error().profile.kind, c.profile);
  }
}

constexpr PlatformError kMismatch = PlatformError::Mismatch;
INSTANTIATE_TEST_SUITE_P(
    Leftovers, CutoverRecoveryRefusal,
    ::testing::Values(
        RefusalCase{"CompletionWithoutRow", Leftover::CompletionWithoutRow, StorageErrorKind::Platform, kMismatch, {}},
        RefusalCase{"SelectorReplaced", Leftover::SelectorReplaced, StorageErrorKind::Platform, kMismatch, {}},
        RefusalCase{"SameAttempt", Leftover::SameAttempt, StorageErrorKind::Platform, kMismatch, {}},
        RefusalCase{"PricedPolicyLeft", Leftover::PricedPolicyLeft, StorageErrorKind::Profile, {},
                    ProfileErrorKind::CutoverRequired},
        RefusalCase{"NoIntent", Leftover::NoIntent, StorageErrorKind::Platform, kMismatch, {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& refusal) { return std::string(refusal.param.name); });

TEST_F(CutoverRecovery, AStopBeforeTheRecoveryCommitsNothing) {
  prepare_only();
  auto stopped = recover(std::string(32, 'b'), std::make_shared<const std::atomic<bool>>(true));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, StorageErrorKind::Cancelled);
  auto rerun = recover();
  ASSERT_TRUE(rerun.ok());
  EXPECT_EQ(rerun->path, CutoverRecoveryPath::Rerun);
  EXPECT_EQ(rerun->profile.cutover->record.generation, 42u);
}

}  // namespace
}  // namespace bw
