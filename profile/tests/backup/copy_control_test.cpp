/*
 * Checks when a copy has to stop and how a stop is reported, then which names and digests a backup
 * payload entry may carry. The copy tests share one cancel flag and one fake clock: a control
 * built from them sees later changes of both, so a test builds the control first and then moves
 * time or raises the flag. The same stop rule is tried between steps, on a finished step's result,
 * and inside a running SQLite statement through a guard.
 */
#include "profile/backup/copy_control.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "profile/store/schema/backup_entry_check.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

class CopySteps : public ::testing::Test {
 protected:
  // The deadline is fixed at the call, 10 s after the clock's current time, while the flag and the
  // clock are shared by pointer with the controls made before and after.
  CopyControl control() { return CopyControl{cancel_, clock_.monotonic() + 10s, &clock_}; }

  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  bw::testing::FakeClock clock_;
};

TEST_F(CopySteps, StopsOnCancelOrAtTheDeadline) {
  const CopyControl copy = control();
  EXPECT_FALSE(copy_step_should_stop(copy));
  clock_.advance(10s - 1ns);
  EXPECT_FALSE(copy_step_should_stop(copy));
  clock_.advance(1ns);
  EXPECT_TRUE(copy_step_should_stop(copy));  // a time equal to the deadline stops

  // The first control's deadline has been reached, so only a new one can show that the flag alone
  // stops a copy.
  const CopyControl fresh = control();
  cancel_->store(true);
  EXPECT_TRUE(copy_step_should_stop(fresh));
}

TEST_F(CopySteps, ClassifiesEachStepResult) {
  struct Case {
    const char* what;
    bool cancelled;
    bool expired;
    ProfileResult<std::string> step;
    std::optional<CopyStopReason> stop;
  };
  // The order of precedence is cancel, then deadline, then the step's own result. A stop thus
  // replaces a success as well as a failure, and InUse counts as Busy only when neither stop
  // applies.
  const Case cases[] = {
      {"success", false, false, std::string("ok"), std::nullopt},
      {"busy", false, false, profile_error(ProfileErrorKind::InUse), CopyStopReason::Busy},
      {"other failure", false, false, profile_error(ProfileErrorKind::Database), CopyStopReason::Failed},
      {"success after cancel is dropped", true, false, std::string("ok"), CopyStopReason::Cancelled},
      {"cancel wins over the deadline", true, true, profile_error(ProfileErrorKind::InUse),
       CopyStopReason::Cancelled},
      {"success after the deadline is dropped", false, true, std::string("ok"), CopyStopReason::Expired},
      {"failure after the deadline", false, true, profile_error(ProfileErrorKind::Database),
       CopyStopReason::Expired},
  };
  for (const auto& c : cases) {
    cancel_->store(c.cancelled);
    CopyControl copy = control();
    if (c.expired) copy.deadline = clock_.monotonic();
    auto classified = classify_copy_step(copy, "read quick check", c.step);
    ASSERT_EQ(classified.ok(), !c.stop.has_value()) << c.what;
    if (c.stop) {
      EXPECT_EQ(classified.error(), (CopyStop{*c.stop, "read quick check"})) << c.what;
    } else {
      EXPECT_EQ(*classified, "ok");
    }
  }
}

TEST_F(CopySteps, GuardInterruptsARunningStatement) {
  bw::testing::TempDir dir("bw-copy");
  auto db = SqliteConnection::open(dir / "copy.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db.ok());
  // Counting 200000 rows takes long enough for the guard to look at its control before the
  // statement ends.
  const char* kLong =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200000) SELECT count(*) FROM n";
  auto run_long = [&]() -> ProfileStatus {
    auto use = db->statement(kLong);
    if (!use) return Err{use.error()};
    return use->step_row();
  };
  {
    CopyProgressGuard guard(*db, control());
    EXPECT_TRUE(classify_copy_step(control(), "count", run_long()).ok());
  }
  {
    CopyControl expired = control();
    expired.deadline = clock_.monotonic();
    CopyProgressGuard guard(*db, expired);
    auto stopped = classify_copy_step(expired, "count", run_long());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().reason, CopyStopReason::Expired);
  }
  {
    CopyProgressGuard guard(*db, control());
    // Raised after the guard was installed, so the guard has to read the shared flag while the
    // statement runs.
    cancel_->store(true);
    auto stopped = classify_copy_step(control(), "count", run_long());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().reason, CopyStopReason::Cancelled);
    cancel_->store(false);
  }
  // Without a guard the same statement runs to its end.
  cancel_->store(true);
  // The flag is set again here, so a handler left on the connection by the last guard would make
  // this fail.
  EXPECT_TRUE(run_long().ok());
}

TEST(BackupPayloadEntry, RefusesBadNamesReservedNameAndDigest) {
  const std::string digest(64, 'a');
  struct Case {
    std::string name;
    std::string digest;
    bool invalid;
  };
  // A name has 1 to 128 characters, without a dot, and a digest has exactly 64 lowercase hex
  // digits.
  const Case cases[] = {
      {"local_miners", digest, false},
      {std::string(128, 'n'), digest, false},
      {"manifest", digest, true},  // the reserved name
      {std::string(129, 'n'), digest, true},
      {"", digest, true},
      {"local.miners", digest, true},
      {"local_miners", std::string(63, 'a') + "A", true},
      {"local_miners", std::string(63, 'a'), true},
      {"local_miners", std::string(63, 'a') + "g", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_payload_entry_invalid("manifest", c.name, c.digest), c.invalid) << c.name << " " << c.digest;
  }
}

}  // namespace
}  // namespace bw
