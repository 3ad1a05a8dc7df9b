// The manual Review panel's texts: the reason Review is unavailable, and
// the refresh offered when only the rigs' authority lapsed.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "desktop/view_models/review_panel_fields.h"
#include "desktop/window_model.h"

namespace bw {
namespace {

TEST(ReviewPanelFields, UnavailableReviewNamesItsRigsAndTheReasonAndOffersTheRefresh) {
  WindowModel window;
  PricingControlsState state;
  state.policy_notice = "Refresh exact controller authority and a signed listing snapshot before Review.";
  build_review_panel_fields(window, state, {});
  // No policy: no rig to name, nothing to refresh.
  EXPECT_TRUE(window.review_unavailable_text().isEmpty());
  EXPECT_TRUE(window.review_refresh_text().isEmpty());

  state.policy = SavedPolicyState{};
  state.policy->scope_rig_ids = {"102"};
  state.review_authority_missing = true;
  build_review_panel_fields(window, state, {});
  EXPECT_EQ(window.review_unavailable_text().toStdString(),
            "Review is unavailable for rig 102: Refresh exact controller authority and a signed listing snapshot "
            "before Review.");
  EXPECT_EQ(window.review_refresh_text().toStdString(), "Refresh rig 102: signed listing, provider proof and controller");

  state.policy->scope_rig_ids = {"101", "102"};
  state.review_authority_missing = false;
  state.policy_notice = "Save owner economics for the reviewed rig before Review.";
  build_review_panel_fields(window, state, {});
  EXPECT_EQ(window.review_unavailable_text().toStdString(),
            "Review is unavailable for rigs 101, 102: Save owner economics for the reviewed rig before Review.");
  EXPECT_TRUE(window.review_refresh_text().isEmpty());

  // Review allowed: no reason shown.
  state.readiness_flag_4 = true;
  build_review_panel_fields(window, state, {});
  EXPECT_TRUE(window.review_unavailable_text().isEmpty());
}

}  // namespace
}  // namespace bw
