// A customer.sqlite3 copied aside and put back after a later Apply: the
// nonce store still records the listing updates sent since, so the open
// names the older file, since when, and how many price changes its history
// lacks; the worker then refuses to open it, so nothing is priced on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/tests/pricing/apply/apply_road_fixture.h"
#include "app/worker/failure_report.h"
#include "platform/time/local_time_texts.h"
#include "profile/operations/older_database_check.h"

namespace bw::apply_test {
namespace {

class OlderDatabase : public ApplyRoad {
 protected:
  // One Apply of rig 42 to the end, its readback paced on the test clocks.
  void apply_once() {
    wait_out_pacing();
    auto permitted = permit();
    ASSERT_TRUE(permitted.ok()) << why(permitted);
    auto done = dispatch(*permitted);
    // A nonce store opened anew paces its first send: the Apply sent
    // nothing, its execution is closed after the wait and the owner applies
    // again.
    if (!done.ok() && done.error().store && done.error().store->profile.kind == ProfileErrorKind::ProviderWait) {
      advance(done.error().store->profile.seconds + 1);
      auto closed = reconcile_open_execution_once(handle(), *session_, *access_, backoff_, 1000);
      ASSERT_TRUE(closed.ok());
      permitted = permit();
      ASSERT_TRUE(permitted.ok()) << why(permitted);
      done = dispatch(*permitted);
    }
    ASSERT_TRUE(done.ok()) << why(done);
    ASSERT_EQ(done->state, ExecutionState::TerminalSettled);
    advance(600);
  }

  // The profile closed, as with the app closed, then opened again.
  void reopen() {
    handle_.reset();
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto handle = ProfileHandle::open_store(std::move(*opened), admission(), {});
    ASSERT_TRUE(handle.ok());
    handle_.emplace(std::move(*handle));
  }

  std::optional<OlderDatabaseFinding> compared() {
    auto found = compare_database_with_nonce_store(handle());
    EXPECT_TRUE(found.ok());
    return found.ok() ? *found : std::nullopt;
  }

  std::uint64_t newest_recorded_at() {
    auto state = handle().read_profile_state();
    EXPECT_TRUE(state.ok());
    std::uint64_t newest = 0;
    if (state.ok()) {
      for (const auto& execution : state->executions) newest = std::max(newest, execution.latest.recorded_at);
    }
    return newest;
  }

  RecoveryBackoff backoff_;
};

TEST_F(OlderDatabase, ACopyPutBackAfterALaterApplyIsNamedAndNotOpened) {
  // Before the first Apply nothing outside the file knows of any write.
  EXPECT_EQ(compared(), std::nullopt);
  apply_once();
  EXPECT_EQ(compared(), std::nullopt);

  handle_.reset();
  const std::filesystem::path copy = dir_.path() + "/customer.sqlite3.copy";
  const std::filesystem::path newer = dir_.path() + "/customer.sqlite3.newer";
  std::filesystem::copy_file(db_path(), copy);
  reopen();
  const std::uint64_t copied_through = newest_recorded_at();
  apply_once();
  // The file this installation wrote last agrees with the nonce store.
  EXPECT_EQ(compared(), std::nullopt);

  handle_.reset();
  std::filesystem::copy_file(db_path(), newer);
  std::filesystem::copy_file(copy, db_path(), std::filesystem::copy_options::overwrite_existing);
  reopen();
  const auto older = compared();
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->missing_changes, 1u);
  EXPECT_EQ(older->recorded_through, copied_through);

  // What the worker reports of the refused open: the older file, since
  // when, and what its history lacks; the profile stays closed.
  ProfileWorker worker;
  worker.owner_view = std::make_shared<OwnerViewHolder>();
  class Closed final : public OpenProfileSession {
   public:
    bool is_profile_open() const override { return false; }
    StorageStatus refresh_readiness_summary(ProfileWorker&) override { return Ok<StorageError>(); }
    void release_open_profile(ProfileWorker&) override {}
  } session;
  report_command_failure(worker, older_database_refusal(*older), session);
  const std::string& text = worker.snapshot.status_text;
  EXPECT_NE(text.find("customer.sqlite3 is older than this installation's provider-nonce.sqlite3"), std::string::npos)
      << text;
  EXPECT_NE(text.find("its price history ends on " + format_local_datetime(copied_through)), std::string::npos)
      << text;
  EXPECT_NE(text.find("the nonce store records 1 later price change sent to MiningRigRentals, missing from its "
                      "history"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("The profile was not opened"), std::string::npos) << text;
  EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::NeedsAttention));

  // The file written last, put back, agrees again.
  handle_.reset();
  std::filesystem::copy_file(newer, db_path(), std::filesystem::copy_options::overwrite_existing);
  reopen();
  EXPECT_EQ(compared(), std::nullopt);
}

}  // namespace
}  // namespace bw::apply_test
