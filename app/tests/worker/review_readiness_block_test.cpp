// The pricing readiness line of a session that holds rig 42's controller
// lease and signed listing snapshot, yet cannot price it: the line names the
// block the listing or the session sets, never a refresh of what is held.
// Each case is the worker's real summary over the account session's own
// snapshot of the fake marketplace.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/tests/worker/review_apply_road.h"

namespace bw::review_test {
namespace {

struct BlockCase {
  const char* name;
  std::function<void(Json& rig)> listed;  // the marketplace's listing before it is collected
  bool client_id = true;                  // the services sign with the installation's client identifier
  const char* named;                      // what the line says of rig 42
};

class ReviewReadinessBlock : public ReviewApplyRoad, public ::testing::WithParamInterface<BlockCase> {
 protected:
  ReviewReadinessBlock() { installation_client_id_ = GetParam().client_id; }

  std::string readiness_line() {
    EXPECT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
    return worker_.snapshot.pricing_controls.policy_notice;
  }
};

TEST_P(ReviewReadinessBlock, NamesWhatBlocksTheHeldRig) {
  const BlockCase& c = GetParam();
  if (c.listed) {
    Json rig = mrr_->rig(kRig).value();
    c.listed(rig);
    mrr_->put_rig(std::move(rig));
  }
  ASSERT_TRUE(hold_signed_snapshot());
  const std::string line = readiness_line();
  EXPECT_EQ(line.find("Refresh exact controller authority"), std::string::npos) << line;
  EXPECT_TRUE(line.starts_with("Every policy rig holds its controller lease and signed listing snapshot, but Review "
                               "can price none of them: rig 42: "))
      << line;
  EXPECT_NE(line.find(c.named), std::string::npos) << line;
  // Nothing is offered that Review would refuse.
  EXPECT_FALSE(worker_.snapshot.pricing_controls.readiness_flag_4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewReadinessBlock,
    ::testing::Values(
        BlockCase{"ProviderAutopriceOn", [](Json& rig) { rig["price"]["BTC"]["autoprice"] = true; }, true,
                  "rig 42: MiningRigRentals' own automatic pricing is on for its listing"},
        BlockCase{"CurrencyDisabled", [](Json& rig) { rig["price"]["BTC"]["enabled"] = false; }, true,
                  "rig 42: its listing's price in the policy's currency is disabled"},
        BlockCase{"NoSigningSession", {}, false, "rig 42: no signed session of this sign-in can sign a Review"}),
    [](const ::testing::TestParamInfo<BlockCase>& param_info) { return std::string(param_info.param.name); });

// With nothing held, the line still asks for the refresh.
TEST_F(ReviewApplyRoad, WithoutAHeldSnapshotTheLineAsksForTheRefresh) {
  ASSERT_TRUE(sign_in_and_lease());
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  EXPECT_EQ(worker_.snapshot.pricing_controls.policy_notice,
            "Refresh exact controller authority and a signed listing snapshot before Review.");
}

}  // namespace
}  // namespace bw::review_test
