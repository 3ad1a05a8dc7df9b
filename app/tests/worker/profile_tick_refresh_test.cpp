// The account tick on admitted storage with the production account
// services: an owner refresh held by the marketplace's safety pacing is
// read by the tick once the wait is over, without another command.

#include "production_worker.h"

namespace bw::worker_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTickRefreshed = "Read-only MiningRigRentals refresh complete: 2 owned rigs.";
constexpr const char* kTickPaced =
    "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner refresh will retry "
    "automatically in 36 seconds.";

class ProfileTickRefresh : public ProductionWorker {
 protected:
  void tick(std::chrono::seconds step) {
    pacing_.advance_seconds(static_cast<double>(step.count()));
    clock_.advance_monotonic(step);
    dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  }
};

TEST_F(ProfileTickRefresh, APacedOwnerRefreshIsReadByTheTickOnceItsWaitIsOver) {
  run(CreateProfile{profile_folder_});
  run(good_pair(0));
  run(CloseProfile{});
  // A nonce store opened anew paces the first owner read.
  run(OpenProfile{profile_folder_});
  ASSERT_EQ(worker_.snapshot.status_text, kTickPaced);
  const std::size_t reads = mrr_calls("/whoami");

  tick(30s);
  EXPECT_EQ(mrr_calls("/whoami"), reads) << "nothing is read inside the wait";
  tick(7s);
  EXPECT_EQ(mrr_calls("/whoami"), reads + 1);
  EXPECT_EQ(worker_.owner_view->copy().rigs.size(), 2u);
  EXPECT_EQ(worker_.snapshot.status_text, kTickRefreshed);
  // What the window is sent: the rigs read, not the paced view before them.
  EXPECT_EQ(worker_.snapshot.known_rigs.rigs.size(), 2u);
  EXPECT_EQ(worker_.snapshot.known_rigs.label, kTickRefreshed);

  // Nothing is left to retry.
  tick(60s);
  EXPECT_EQ(mrr_calls("/whoami"), reads + 1);
  EXPECT_EQ(fake_mrr_->writes_applied(), 0u);
  expect_no_stand_in();
}

}  // namespace
}  // namespace bw::worker_test
