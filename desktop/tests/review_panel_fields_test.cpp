// The manual Review panel's texts: the Review line with the listed price
// and the change, the reason Review is unavailable, and the refresh offered
// when only the rigs' authority lapsed.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "desktop/view_models/review_panel_fields.h"
#include "desktop/window_model.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

KnownRigList known_listing(std::string price) {
  KnownRigList known;
  KnownRig rig;
  rig.rig_id = "102";
  rig.prices.push_back({"LTC", "0.5", "mh"});
  rig.prices.push_back({"BTC", std::move(price), "th"});
  known.rigs.push_back(std::move(rig));
  return known;
}

TEST(ReviewPanelFields, ReviewLineShowsTheListedPriceAndTheChange) {
  const std::string expires = " \u00b7 expires " + format_local_datetime(99);
  struct Case {
    std::optional<std::string> candidate;
    std::optional<std::string> listed;  // none: the rig is not known
    std::string shown;
  };
  // A rig in the owner's list is priced per its unit; without its hash rate
  // the USD a listing day makes cannot be told.
  const std::string day = " \u00b7 rig USD estimate unavailable \u2014 rate unit not supplied";
  const Case cases[] = {
      {"0.000102", "0.0001", "0.0001 \u2192 0.000102 BTC/TH/day (+2.00%)" + day},
      {"0.000102", "0.00010000", "0.00010000 \u2192 0.000102 BTC/TH/day (+2.00%)" + day},
      {"0.0000995", "0.0001", "0.0001 \u2192 0.0000995 BTC/TH/day (-0.50%)" + day},
      {"0.00010001", "0.0001", "0.0001 \u2192 0.00010001 BTC/TH/day (+0.01%)" + day},
      {"0.0001", "0.0001", "0.0001 \u2192 0.0001 BTC/TH/day (0.00%)" + day},
      {"0.000102", "0", "0 \u2192 0.000102 BTC/TH/day" + day},  // no percentage of nothing
      {"0.000102", std::nullopt, "0.000102 BTC (listed price not read yet)"},
      {std::nullopt, "0.0001", "Hold (listed 0.0001 BTC/TH/day, unchanged)" + day},
      {std::nullopt, std::nullopt, "Hold"},
  };
  for (const Case& c : cases) {
    const LatestSignedTarget review{"ref", "102", "BTC", "", c.candidate, 99};
    const KnownRigList known = c.listed ? known_listing(*c.listed) : KnownRigList{};
    EXPECT_EQ(review_line(review, known), "Rig 102 \u00b7 " + c.shown + expires) << c.shown;
  }
  // A note follows; a blank one adds no empty field.
  EXPECT_EQ(review_line({"ref", "102", "BTC", "cap applied", "0.000102", 99}, known_listing("0.0001")),
            "Rig 102 \u00b7 0.0001 \u2192 0.000102 BTC/TH/day (+2.00%)" + day + expires + " \u00b7 cap applied");
  EXPECT_EQ(review_line({"ref", "102", "BTC", "  ", std::nullopt, 99}, {}), "Rig 102 \u00b7 Hold" + expires);
}

// The line names the rig as every screen does, and says what the candidate
// makes a listing day of the whole rig in USD beside the policy's bounds
// for it, whatever the display currency.
TEST(ReviewPanelFields, ReviewLineShowsTheRigsUsdPerListingDayBesideItsBounds) {
  const std::string expires = " \u00b7 expires " + format_local_datetime(99);
  KnownRigList known = known_listing("0.0001");
  known.rigs[0].name = "Demo rig two";
  known.rigs[0].advertised = HashrateReading{"100", "TH", "", false};
  const DisplayRateSet set{100, {{"USD", 1.0}, {"EUR", 0.5}, {"BTC", 0.00001}}};
  SavedPolicyState policy;
  policy.bounds = {{"101", "1", "50", 0}, {"102", "1", "1500", 0}};
  const LatestSignedTarget review{"ref", "102", "BTC", "", "0.000102", 99};
  EXPECT_EQ(review_line(review, known, {set, 100}, &policy),
            "Demo rig two \u00b7 Rig 102 \u00b7 0.0001 \u2192 0.000102 BTC/TH/day (+2.00%) \u00b7 rig \u2248 $1020.00 "
            "USD/day (bounds $1\u2013$1500 USD/listing day)" +
                expires);
  // No bounds kept for the rig: the value alone.
  policy.bounds.pop_back();
  EXPECT_EQ(review_line(review, known, {set, 100}, &policy),
            "Demo rig two \u00b7 Rig 102 \u00b7 0.0001 \u2192 0.000102 BTC/TH/day (+2.00%) \u00b7 rig \u2248 $1020.00 "
            "USD/day" +
                expires);
}

// A held listing beyond one of the rig's bounds says which one, at the
// display rates: the service's hold names neither. The demo's rig two
// listed at 0.0000004 BTC per TH a day is $1.60 a listing day.
TEST(ReviewPanelFields, AHeldListingBeyondABoundNamesThatBound) {
  const std::string expires = " \u00b7 expires " + format_local_datetime(99);
  KnownRigList known = known_listing("0.0000004");
  known.rigs[0].advertised = HashrateReading{"40", "TH", "", false};
  const DisplayRateSet set{100, {{"USD", 1.0}, {"BTC", 0.00001}}};
  const LatestSignedTarget held{"ref", "102", "BTC", "", std::nullopt, 99};
  const std::string shown = "Rig 102 \u00b7 Hold (listed 0.0000004 BTC/TH/day, unchanged) \u00b7 rig \u2248 $1.60 USD/day";
  struct Case {
    const char* minimum;
    const char* maximum;
    std::string beyond;
  };
  const Case cases[] = {
      {"1", "1.56", ", above your $1.56 maximum"},
      {"2", "50", ", below your $2 minimum"},
      {"1", "50", ""},
      // Within the half cent the value is shown to: at the bound, not beyond it.
      {"1", "1.6", ""},
      {"1.6", "50", ""},
  };
  for (const Case& c : cases) {
    SavedPolicyState policy;
    policy.bounds = {{"102", c.minimum, c.maximum, 0}};
    EXPECT_EQ(review_line(held, known, {set, 100}, &policy),
              shown + c.beyond + " (bounds $" + c.minimum + "\u2013$" + c.maximum + " USD/listing day)" + expires)
        << c.minimum << "-" << c.maximum;
  }
  // A priced Review is measured by its candidate: one step short of the
  // bound says so, one inside the bounds names none.
  SavedPolicyState policy;
  policy.bounds = {{"102", "1", "1.56", 0}};
  const LatestSignedTarget stepped{"ref", "102", "BTC", "", "0.000000392", 99};
  EXPECT_EQ(review_line(stepped, known, {set, 100}, &policy),
            "Rig 102 \u00b7 0.0000004 \u2192 0.000000392 BTC/TH/day (-2.00%) \u00b7 rig \u2248 $1.57 USD/day, a step "
            "toward your $1.56 maximum (bounds $1\u2013$1.56 USD/listing day)" +
                expires);
  const LatestSignedTarget inside{"ref", "102", "BTC", "", "0.00000039", 99};
  EXPECT_EQ(review_line(inside, known, {set, 100}, &policy).find("your $"), std::string::npos);
}

// After a write the rigs' list may still hold the old price: the line
// measures from the listing the Review read, and falls back to the list
// only when the Review read none.
TEST(ReviewPanelFields, ReviewLineMeasuresFromTheListingTheReviewRead) {
  const std::string expires = " \u00b7 expires " + format_local_datetime(99);
  const std::string day = " \u00b7 rig USD estimate unavailable \u2014 rate unit not supplied";
  LatestSignedTarget review{"ref", "102", "BTC", "", "0.00010404", 99, "0.000102"};
  EXPECT_EQ(review_line(review, known_listing("0.0001")),
            "Rig 102 \u00b7 0.000102 \u2192 0.00010404 BTC/TH/day (+2.00%)" + day + expires);
  EXPECT_EQ(review_line(review, {}), "Rig 102 \u00b7 0.000102 \u2192 0.00010404 BTC (+2.00%)" + expires);
  review.price.reset();
  EXPECT_EQ(review_line(review, known_listing("0.0001")),
            "Rig 102 \u00b7 Hold (listed 0.000102 BTC/TH/day, unchanged)" + day + expires);
  review = LatestSignedTarget{"ref", "102", "BTC", "", "0.000102", 99, ""};
  EXPECT_EQ(review_line(review, known_listing("0.0001")),
            "Rig 102 \u00b7 0.0001 \u2192 0.000102 BTC/TH/day (+2.00%)" + day + expires);
}

TEST(ReviewPanelFields, UnavailableReviewNamesItsRigsAndTheReasonAndOffersTheRefresh) {
  WindowModel window;
  PricingControlsState state;
  state.policy_notice = "Refresh exact controller authority and a signed listing snapshot before Review.";
  build_review_panel_fields(window.pricing(), state, {});
  // No policy: no rig to name, nothing to refresh.
  EXPECT_TRUE(window.pricing().review_unavailable_text().isEmpty());
  EXPECT_TRUE(window.pricing().review_refresh_text().isEmpty());

  state.policy = SavedPolicyState{};
  state.policy->scope_rig_ids = {"102"};
  state.review_authority_missing = true;
  build_review_panel_fields(window.pricing(), state, {});
  EXPECT_EQ(window.pricing().review_unavailable_text().toStdString(),
            "Review is unavailable for rig 102: Refresh exact controller authority and a signed listing snapshot "
            "before Review.");
  EXPECT_EQ(window.pricing().review_refresh_text().toStdString(),
            "Refresh rig 102: signed listing, provider proof and controller");

  state.policy->scope_rig_ids = {"101", "102"};
  state.review_authority_missing = false;
  state.policy_notice = "Save owner economics for the reviewed rig before Review.";
  build_review_panel_fields(window.pricing(), state, {});
  EXPECT_EQ(window.pricing().review_unavailable_text().toStdString(),
            "Review is unavailable for rigs 101, 102: Save owner economics for the reviewed rig before Review.");
  EXPECT_TRUE(window.pricing().review_refresh_text().isEmpty());

  // Review allowed: no reason shown.
  state.readiness_flag_4 = true;
  build_review_panel_fields(window.pricing(), state, {});
  EXPECT_TRUE(window.pricing().review_unavailable_text().isEmpty());
}

}  // namespace
}  // namespace bw
