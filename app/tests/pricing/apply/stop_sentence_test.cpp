// Stop pressed while an automatic cycle runs says what is sent from now on
// and what that cycle had done before the stop: nothing written, a write
// still to be settled, a write settled, a write MRR refused, or no cycle at
// all. "From now on" never reads as "nothing was ever written".
#include <gtest/gtest.h>

#include <string>

#include "app/tests/pricing/apply/cycle_road_fixture.h"

namespace bw::apply_test {
namespace {

using bw::testing::FakeMrrFault;

constexpr const char* kFromNowOn =
    "Automatic pricing was stopped durably. Any interrupted cycle remains held for signed reconciliation; no new "
    "price write is sent from now on.";

enum class BeforeStop { NothingWritten, StillReadBack, WrittenAndSettled, RefusedByMrr, NoCycle };

struct StopCase {
  const char* name;
  BeforeStop before;
  const char* written;  // what the sentence says after kFromNowOn
};

class StopSentence : public CycleRoad, public ::testing::WithParamInterface<StopCase> {
 protected:
  void reach(BeforeStop before) {
    switch (before) {
      case BeforeStop::NothingWritten:
        return;
      case BeforeStop::StillReadBack: {
        mrr_->fail_next(FakeMrrFault::ReplyLost, "", "/rig/batch");
        auto permitted = linked_permit(linked_request());
        ASSERT_TRUE(permitted.ok()) << why(permitted);
        ASSERT_FALSE(dispatch(*permitted).ok());
        return;
      }
      case BeforeStop::WrittenAndSettled:
        return settle_linked_write();
      case BeforeStop::RefusedByMrr: {
        bw::testing::FakeMrrModes modes;
        modes.refuse_batch_item = "Price below the minimum for this algorithm.";
        mrr_->set_modes(modes);
        return settle_linked_write();  // closed as not applied, its result resolved
      }
      case BeforeStop::NoCycle:
        ASSERT_TRUE(close_cycle(handle(), kCycleId, std::string_view("automation_stopped"), CycleOutcome::Cancelled,
                                "cycle_cancelled", static_cast<std::int64_t>(kStart), std::nullopt)
                        .ok());
        return;
    }
  }
};

TEST_P(StopSentence, SaysWhatIsSentFromNowOnAndWhatTheCycleWroteBefore) {
  ASSERT_NO_FATAL_FAILURE(reach(GetParam().before));
  PricingControllerView view;
  ASSERT_TRUE(stop_automatic_pricing(view, handle(), 0, 0).ok());
  EXPECT_FALSE(load_automation_head(handle()).value().enabled);
  EXPECT_EQ(view.status_text, std::string(kFromNowOn) + GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopSentence,
    ::testing::Values(
        StopCase{"NothingWritten", BeforeStop::NothingWritten,
                 " The running cycle had written no price before the stop."},
        StopCase{"StillReadBack", BeforeStop::StillReadBack,
                 " Before the stop, in the running cycle: rig 42 is still being settled, and its price write is never "
                 "sent again."},
        StopCase{"WrittenAndSettled", BeforeStop::WrittenAndSettled,
                 " Before the stop, in the running cycle: rig 42 was written and settled."},
        StopCase{"RefusedByMrr", BeforeStop::RefusedByMrr,
                 " Before the stop, in the running cycle: rig 42 was sent, but its listing does not show the new "
                 "price."},
        StopCase{"NoCycle", BeforeStop::NoCycle,
                 " No automatic cycle was running; earlier price changes are listed in History."}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace bw::apply_test
