// Stop pressed while an automatic cycle runs says what that cycle had done
// before the stop: nothing sent, a write still to be settled, or a write
// settled, so "no provider request was sent" is never read as "nothing was
// written".
#include <gtest/gtest.h>

#include "app/tests/pricing/apply/cycle_road_fixture.h"

namespace bw::apply_test {
namespace {

using bw::testing::FakeMrrFault;

std::string stop_sentence(ProfileHandle& handle) {
  PricingControllerView view;
  EXPECT_TRUE(stop_automatic_pricing(view, handle, 0, 0).ok());
  EXPECT_FALSE(load_automation_head(handle).value().enabled);
  return view.status_text;
}

TEST_F(CycleRoad, AStopBeforeTheCyclesWriteSaysNoneWasSent) {
  const std::string said = stop_sentence(handle());
  EXPECT_TRUE(said.starts_with("Automatic pricing was stopped durably.")) << said;
  EXPECT_TRUE(said.ends_with("no provider request was sent. The running cycle had sent no price write before the stop."))
      << said;
}

TEST_F(CycleRoad, AStopDuringAReadbackNamesTheRigStillBeingSettled) {
  mrr_->fail_next(FakeMrrFault::ReplyLost, "", "/rig/batch");
  auto permitted = linked_permit(linked_request());
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  ASSERT_FALSE(dispatch(*permitted).ok());
  const std::string said = stop_sentence(handle());
  EXPECT_TRUE(said.ends_with(" Before the stop, in the running cycle: rig 42 is still being settled.")) << said;
}

TEST_F(CycleRoad, AStopAfterASettledWriteNamesTheRigWritten) {
  ASSERT_NO_FATAL_FAILURE(settle_linked_write());
  const std::string said = stop_sentence(handle());
  EXPECT_TRUE(said.ends_with(" Before the stop, in the running cycle: rig 42 was written and settled.")) << said;
}

}  // namespace
}  // namespace bw::apply_test
