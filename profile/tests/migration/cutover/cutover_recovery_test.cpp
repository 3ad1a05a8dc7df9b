/*
 * Checks what recovery makes of a cutover attempt that was cut short. The tests first put a
 * profile into a known state with prepare_only or commit_all, then call recover and look at the
 * path it returns: Finished for an attempt the store already committed, Rerun for one that was
 * only prepared. Leftovers that contradict each other must be refused with a given error. The
 * timed tests move a fake clock inside the recovery call and read the terms handed to the new
 * backup from backup_terms_.
 */
#include "profile/migration/cutover/cutover_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/sha.h"
#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/tests/migration/cutover/recovery_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using cutover_test::CutoverRecovery;

TEST_F(CutoverRecovery, ACommittedAttemptFinishesAndThenComparesItsCompletion) {
  commit_all();
  const std::string completion = testing::read_text_file(backup_path("cutover-complete.json"));
  // The second round meets whatever the first one left, so recovery has to be repeatable: both
  // return Finished with generation 42, and the completion file keeps its bytes.
  for (int round = 0; round < 2; ++round) {
    auto recovered = recover();
    ASSERT_TRUE(recovered.ok()) << round;
    EXPECT_EQ(recovered->path, CutoverRecoveryPath::Finished);
    EXPECT_EQ(recovered->profile.cutover->record.generation, 42u);
  }
  EXPECT_EQ(testing::read_text_file(backup_path("cutover-complete.json")), completion);
}

enum class Leftover { CompletionWithoutRow, SelectorReplaced, SameAttempt, PricedPolicyLeft, NoIntent };

// kind decides which of the last two members counts: platform is compared for Platform errors and
// profile for Profile errors. The other stays {} and is not looked at.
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
        // prepare_only commits nothing to the store, so this file claims a completion for which
        // there is no row.
        testing::write_text_file(backup_path("cutover-complete.json"), "{}");
        break;
      case Leftover::SelectorReplaced:
        commit_all();
        // Removing it first makes the selector a new file with other content, not the old file
        // written over.
        std::remove((dir_ / "credential-location.json").c_str());
        testing::write_text_file(dir_ / "credential-location.json", "{\"other\":1}");
        break;
      case Leftover::SameAttempt:
        prepare_only();
        break;
      case Leftover::PricedPolicyLeft: {
        commit_all();
        auto db = raw();
        // A commit pauses automatic pricing. This row, added afterwards, has it enabled again,
        // hence CutoverRequired.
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
  // The prepared attempt's id is 32 times 'a'. Recovery has to run under a new id, so only the
  // SameAttempt case passes the old one; the others pass 'b' and are refused for their own reason.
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
  // Rerun, not Finished, shows that the stopped call committed nothing, and the generation is the
  // same 42 that an undisturbed commit gives.
  auto rerun = recover();
  ASSERT_TRUE(rerun.ok());
  EXPECT_EQ(rerun->path, CutoverRecoveryPath::Rerun);
  EXPECT_EQ(rerun->profile.cutover->record.generation, 42u);
}

using namespace std::chrono_literals;

struct TimeCase {
  const char* name;
  std::chrono::nanoseconds left;           // of the recovery's time when it gets to the backup
  std::optional<std::chrono::milliseconds> backup_time;  // none: no backup, DeadlineExpired
};

// The recovery's clock stands still except once, right after its deadline
// is set: it then jumps to leave `left` of the recovery's time, which is
// what is left when the re-run gets to its new backup.
class CutoverRecoveryTime : public CutoverRecovery, public ::testing::WithParamInterface<TimeCase> {
 protected:
  testing::FakeClock clock_;
};

TEST_P(CutoverRecoveryTime, TheNewBackupNamesTheInterruptedAttemptAndEndsByTheRecoveryDeadline) {
  const TimeCase& c = GetParam();
  prepare_only();
  const std::string manifest_digest = sha256_hex(testing::read_text_file(backup_path("manifest.json")));
  int reads = 0;
  // The first read passes and the second moves the clock by the recovery's whole time less c.left.
  // With c.left at 1500ms, exactly 1500ms remain; for WholeTime the jump is zero. The count keeps
  // later reads from moving the clock again.
  clock_.on_monotonic_read = [this, &reads, &c] {
    if (++reads == 2) clock_.advance_monotonic(kCutoverRecoveryTime - c.left);
  };
  auto recovered = recover(std::string(32, 'b'), nullptr, &clock_);
  // The hook refers to reads and c, which end with this function, while clock_ belongs to the
  // fixture and lives longer.
  clock_.on_monotonic_read = nullptr;
  if (!c.backup_time) {
    ASSERT_FALSE(recovered.ok());
    EXPECT_EQ(recovered.error().kind, StorageErrorKind::DeadlineExpired);
    // With too little time no backup is even asked for: no terms arrive, and the new folder's
    // manifest reads as empty.
    EXPECT_TRUE(backup_terms_.empty());
    EXPECT_TRUE(testing::read_text_file(recovery_backup_ / "manifest.json").empty());
    // Nothing was begun: the attempt re-runs once there is time.
    auto again = recover();
    ASSERT_TRUE(again.ok()) << static_cast<int>(again.error().kind);
    EXPECT_EQ(again->path, CutoverRecoveryPath::Rerun);
    return;
  }
  ASSERT_TRUE(recovered.ok()) << static_cast<int>(recovered.error().kind);
  EXPECT_EQ(recovered->path, CutoverRecoveryPath::Rerun);
  ASSERT_EQ(backup_terms_.size(), 1u);
  const RecoveryBackupTerms& terms = backup_terms_[0];
  EXPECT_EQ(terms.previous, (PreviousAttempt{std::string(32, 'a'), manifest_digest}));
  // Time is handed on in whole milliseconds, rounded down: 1999us becomes 1ms. Rounding up to 2ms
  // would let the backup outlast the recovery, which the next check rules out. 999us would round
  // to 0ms, so it counts as expired.
  EXPECT_EQ(terms.time_left, *c.backup_time);
  EXPECT_LE(terms.time_left, c.left);

  // The backup request takes the terms: its preparation time is the
  // smaller one, and it names the interrupted attempt.
  for (const std::uint64_t own : {std::uint64_t{180000}, std::uint64_t{1}}) {
    PermittedBackupRequest request;
    request.bounds.preparation_ms = own;
    apply_recovery_backup_terms(request, terms);
    EXPECT_EQ(request.bounds.preparation_ms, std::min(own, static_cast<std::uint64_t>(c.backup_time->count()))) << own;
    EXPECT_EQ(request.previous_attempt, terms.previous);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TimeLeft, CutoverRecoveryTime,
    ::testing::Values(TimeCase{"WholeTime", kCutoverRecoveryTime, 180000ms},
                      TimeCase{"NearlySpent", 1500ms, 1500ms},
                      TimeCase{"RoundedDown", 1999us, 1ms},
                      TimeCase{"UnderOneMillisecond", 999us, std::nullopt},
                      TimeCase{"Spent", 0ns, std::nullopt}),
    [](const ::testing::TestParamInfo<TimeCase>& time) { return std::string(time.param.name); });

}  // namespace
}  // namespace bw
