// The owner's road through the real window, under Xvfb on the xcb platform:
// the demo's fakes in this process, the production worker parts pointed at
// them the way a demo build's start-up points them, the real clocks, and
// only the owner's clicks and typing on the window's own items. From a
// fresh installation through the keys, sign-in, the Market and the
// display currency, the saved policy and economics, Turn On, the signed names and the owner's consent, the first
// automatic write, Stop between the cohort's members, a manual Review and Apply twice, History, and Turn On
// again; and, on a walk of its own to the first automatic write, Stop during
// that write's readback wait. Every wait
// the product asks for (the marketplace's send pacing, the service's
// retries) is waited out on real time.
//
// With BW_ROAD_SCREENSHOTS naming a folder, the window is saved there as a
// PNG after each step (scripts/road-screenshots.sh refreshes docs/road).
#include "owners_road.h"

namespace bw::road_test {
namespace {

TEST_F(OwnersRoad, KeysSignInPolicyConsentFirstAutomaticWriteStopReviewApplyAndHistory) {
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());

  // The first due cycle writes its first member from the cohort's quote,
  // within the saved 2 % per-change cap, and settles it on its readback.
  ASSERT_TRUE(pump_until(
      [&] { return !fakes_->listing_writes().empty() && !fakes_->service.accepted("pricing_settle").empty(); }))
      << status() << " | " << model_->pricing().pricing_status_text().toStdString() << " | " << operations();
  const auto first_write = fakes_->listing_writes().front();
  const auto names_rig = [](const std::string& body, const char* rig) {
    return body.find(std::string("\"id\":") + rig) != std::string::npos ||
           body.find(std::string("\"id\":\"") + rig + "\"") != std::string::npos;
  };
  ASSERT_TRUE(names_rig(first_write.body, testing::kDemoRentedRig) != names_rig(first_write.body, testing::kDemoSecondRig))
      << first_write.body;
  const char* first_rig =
      names_rig(first_write.body, testing::kDemoRentedRig) ? testing::kDemoRentedRig : testing::kDemoSecondRig;
  EXPECT_NE(first_write.body.find(std::string("\"") + kCappedPrice + "\""), std::string::npos) << first_write.body;
  EXPECT_LE(price_in(first_write.body), kListed * (1 + kCapPercent / 100) + 1e-12) << first_write.body;
  // The picture waits for the window to show the member's write; the
  // walk itself presses Stop at once, whatever the window shows yet.
  if (!qEnvironmentVariable("BW_ROAD_SCREENSHOTS").isEmpty()) {
    pump_until([&] {
      return model_->shell().status_text().contains(QStringLiteral("Automatic shared pricing completed 1/2"));
    });
  }
  screenshot("06-first-automatic-write");

  // Stop between the cohort's members, while the cycle waits out the
  // marketplace's pacing before the next write: one press, Auto Off within
  // a few seconds, and nothing more is written.
  std::size_t writes_at_stop = 0;
  ASSERT_NO_FATAL_FAILURE(press_stop_once(writes_at_stop));
  screenshot("07-stopped");
  EXPECT_EQ(fakes_->listing_writes().size(), writes_at_stop);

  // History: the first member's change from the listed price to the
  // capped one.
  show("History");
  click(QStringLiteral("history refresh"));
  QQuickItem* automatic = price_change_row(first_rig, kAutomaticMark, testing::kDemoListedPrice);
  ASSERT_NE(automatic, nullptr) << "no applied price change names rig " << first_rig;
  expect_price_change(automatic, kAutomaticMark, testing::kDemoListedPrice, kCappedPrice);
  EXPECT_EQ(fakes_->listing_writes().size(), writes_at_stop);

  // The stopped cycle closes by itself; the owner edits the policy once the
  // page no longer says Turn On waits for it.
  ASSERT_TRUE(pump_until(
      [&] {
        return !model_->pricing().pricing_status_text().startsWith(kClosingStoppedCycle) &&
               !model_->shell().worker_busy();
      }))
      << model_->pricing().pricing_status_text().toStdString();
  show("Pricing");

  // Manual: the written rig's policy saved alone, then Review and Apply
  // twice, following the page: its one refresh (the signed names
  // confirmed once) when it offers it, and every pacing sentence waited
  // out on real time before pressing again.
  click(QStringLiteral("advanced toggle"));
  type_into(QStringLiteral("numeric rig ids"), first_rig);
  click(QStringLiteral("save policy"));
  ASSERT_TRUE(pump_until_status("Pricing policy controls were saved locally.")) << status();
  ReviewPanel found;
  ASSERT_NO_FATAL_FAILURE(find_review_panel(found));
  QQuickItem* review_panel = found.panel;
  QQuickItem* review = found.review;
  QQuickItem* apply = found.apply;
  const QString wait_text = QStringLiteral("Waiting for the shared API budget or previous read to drain (");
  int refreshes = 0;
  std::string applied_price;
  for (int step = 0; step < 2; ++step) {
    const std::size_t writes_before = fakes_->listing_writes().size();
    QQuickItem* refresh = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
          refresh = find_item(review_panel, QStringLiteral("refresh for review"));
          const bool offered = refresh != nullptr && refresh->isVisible() && refresh->isEnabled();
          return (review->isEnabled() || offered) && !model_->shell().worker_busy();
        }))
        << "step " << step << ": " << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
    if (!review->isEnabled()) {
      ++refreshes;
      click_item(refresh);
      ASSERT_NO_FATAL_FAILURE(confirm_the_names_asked());
      ASSERT_TRUE(pump_until([&] { return review->isEnabled() && !model_->shell().worker_busy(); }))
          << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
      EXPECT_FALSE(model_->pricing().automatic_pricing_on());
    }
    const QString before = model_->pricing().review_reference_text();
    click_item(review);
    ASSERT_TRUE(pump_until(
        [&] {
          return !model_->shell().worker_busy() && !model_->pricing().review_reference_text().isEmpty() &&
                 model_->pricing().review_reference_text() != before;
        }))
        << "step " << step << ": " << status() << " | " << model_->pricing().pricing_status_text().toStdString();
    // The rig as every screen names it: "Demo rig two \u00b7 Rig 102", or "Rig 101".
    const QString rig_id = QString::fromLatin1(first_rig);
    EXPECT_TRUE(
        model_->pricing().latest_signed_target_line().startsWith(QStringLiteral("Rig ") + rig_id +
                                                                QStringLiteral(" ")) ||
        model_->pricing().latest_signed_target_line().contains(QStringLiteral(" \u00b7 Rig ") + rig_id + QStringLiteral(" ")))
        << model_->pricing().latest_signed_target_line().toStdString();
    // The signed line: "Rig N · <listed> → <candidate> BTC ...", the
    // candidate within the cap, each step starting where the last settled.
    const std::string line = model_->pricing().latest_signed_target_line().toStdString();
    const std::string between = " \u2192 ";
    const auto arrow = line.find(between);
    const auto unit = line.find(" BTC", arrow == std::string::npos ? 0 : arrow);
    ASSERT_NE(arrow, std::string::npos) << line;
    ASSERT_NE(unit, std::string::npos) << line;
    const auto from_at = line.rfind(' ', arrow - 1) + 1;
    const std::string from = line.substr(from_at, arrow - from_at);
    const std::string to = line.substr(arrow + between.size(), unit - arrow - between.size());
    EXPECT_LE(std::strtod(to.c_str(), nullptr), std::strtod(from.c_str(), nullptr) * (1 + kCapPercent / 100) + 1e-12)
        << line;
    if (step == 0) {
      // The first Review starts from the cycle's own write, not the listing before it.
      EXPECT_EQ(from, kCappedPrice) << line;
      EXPECT_EQ(to, kNextCappedPrice) << line;
    }
    if (step == 1) {
      EXPECT_EQ(from, applied_price) << line;
    }
    if (step == 0) screenshot("08-manual-review");
    std::vector<QString> readback_waits;
    // One press, as the owner makes it: a pacing wait the Review outlives
    // is waited out by the Apply itself, never refused as "try again". The
    // first step's press is a hurried double click, two clicks 120 ms
    // apart: the second does nothing.
    ASSERT_TRUE(pump_until([&] { return apply->isEnabled() && !model_->shell().worker_busy(); }))
        << "step " << step << ": " << status();
    if (step == 0) {
      const std::vector<QQuickItem*> under = double_click_item(apply);
      for (QQuickItem* at : under) {
        // Apply itself, greyed once pressed, or a part of it.
        bool on_apply = false;
        for (QQuickItem* up = at; up != nullptr && !on_apply; up = up->parentItem()) on_apply = up == apply;
        EXPECT_TRUE(on_apply) << "between the two clicks of a double click on Apply, the pointer is over "
                              << describe(at);
      }
    } else {
      click_item(apply);
    }
    pump_until(
        [&] {
          // Once the write went out, a pacing wait on the progress line is
          // the readback's, and says the change was sent.
          const QString progress = model_->shell().progress_text();
          if (model_->shell().worker_busy() && fakes_->listing_writes().size() > writes_before &&
              progress.contains(QStringLiteral("send pacing"))) {
            readback_waits.push_back(progress);
          }
          return !model_->shell().worker_busy() && (fakes_->listing_writes().size() > writes_before ||
                                                   model_->shell().status_text().startsWith(wait_text));
        });
    EXPECT_FALSE(model_->shell().status_text().startsWith(wait_text)) << "step " << step << ": " << status();
    ASSERT_TRUE(
        pump_until([&] { return model_->shell().status_text().startsWith(QStringLiteral("Applied and settled")); }))
        << "step " << step << ": " << status() << " | " << operations();
    EXPECT_EQ(status(), std::string("Applied and settled rig ") + first_rig + " at " + to + ".");
    // The unit and the rig's value per day on the line under it: the demo's
    // rates are fresh.
    const std::string price_line = model_->shell().status_price_text().toStdString();
    const std::string listed = "Listed at " + to + " BTC/TH/day (rig \u2248 ";
    EXPECT_EQ(price_line.substr(0, listed.size()), listed) << price_line;
    EXPECT_TRUE(price_line.ends_with("/day)")) << price_line;
    applied_price = to;
    if (step == 0) screenshot("09-applied");
    EXPECT_EQ(fakes_->listing_writes().size(), writes_before + 1);
    for (const QString& shown : readback_waits) {
      EXPECT_TRUE(shown.startsWith(QStringLiteral("The price change was sent to the marketplace; waiting for the "
                                                  "marketplace's send pacing before reading the listing back")))
          << shown.toStdString();
    }
  }
  // Each Review follows a write of this rig, whose held listing no longer
  // counts: at most the one refresh the page offers, each time.
  EXPECT_LE(refreshes, 2);
  EXPECT_FALSE(model_->pricing().automatic_pricing_on());
  EXPECT_EQ(fakes_->listing_writes().size(), writes_at_stop + 2);

  // History: the manual change beside the automatic ones.
  show("History");
  click(QStringLiteral("history refresh"));
  QQuickItem* manual = price_change_row(first_rig, kManualMark, kCappedPrice);
  ASSERT_NE(manual, nullptr) << status();
  expect_price_change(manual, kManualMark, kCappedPrice, kNextCappedPrice);
  screenshot("10-history");

  // Turn On again after the Stop: it prepares as the first did, the owner
  // confirms the signed names when the page shows them, and Auto is On
  // again; one press of Stop turns it Off.
  show("Pricing");
  click(QStringLiteral("turn on Balanced"));
  const auto settled_on = [&] {
    return model_->pricing().automatic_pricing_on() &&
           model_->preparation().pricing_flow_state() == QStringLiteral("complete");
  };
  ASSERT_TRUE(pump_until(
      [&] {
        return settled_on() || model_->preparation().pricing_flow_state() == QStringLiteral("blocked") ||
               (model_->preparation().preparation_awaits_names() && model_->preparation().guided_evidence_shown());
      }))
      << model_->preparation().pricing_flow_state().toStdString() << "; " << status();
  const bool asked_again = !settled_on();
  if (asked_again) {
    ASSERT_NE(model_->preparation().pricing_flow_state(), QStringLiteral("blocked")) << status();
    ASSERT_NO_FATAL_FAILURE(switch_consent_on());
    confirm_consent();
  }
  ASSERT_TRUE(pump_until(settled_on))
      << model_->preparation().pricing_flow_state().toStdString() << "; " << status() << " | " << operations();
  // Without a consent card the line says which confirmation stood for it.
  if (!asked_again) {
    EXPECT_NE(model_->shell().status_text().indexOf(
                  QRegularExpression(QStringLiteral("Auto On uses the signed names of these rigs that you confirmed "
                                                    "at \\d\\d:\\d\\d\\."))),
              -1)
        << status();
  }
  // The preparation Auto went on with no longer offers to turn it on.
  const QString ready = QStringLiteral("Preparation ready to save the bounded policy and turn Auto On");
  EXPECT_FALSE(model_->preparation().preparation_status_text().startsWith(ready));
  QQuickItem* stop_again = loaded_button(QStringLiteral("stop automatic"), kLongestStepSeconds, false);
  ASSERT_NE(stop_again, nullptr) << status();
  click_item(stop_again);
  ASSERT_TRUE(pump_until([&] { return !model_->pricing().automatic_pricing_on(); })) << status();
  EXPECT_FALSE(model_->preparation().preparation_status_text().startsWith(ready)) << "after the Stop";
}

// Stop pressed once while the first automatic write waits out the
// marketplace's pacing before its listing is read back: Auto Off within a
// few seconds, the cycle's next member is never written, and the write is
// settled from its readback once the wait is over, not sent again.
TEST_F(OwnersRoad, StopDuringTheReadbackWaitOfTheFirstAutomaticWrite) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  ASSERT_TRUE(pump_until([&] { return !fakes_->listing_writes().empty(); }))
      << status() << " | " << model_->pricing().pricing_status_text().toStdString() << " | " << operations();
  ASSERT_TRUE(fakes_->service.accepted("pricing_settle").empty()) << "the readback came before the press";
  std::size_t writes_at_stop = 0;
  ASSERT_NO_FATAL_FAILURE(press_stop_once(writes_at_stop));
  std::fprintf(stderr, "road: stopped during the readback wait at %lld s\n", road_seconds());
  ASSERT_TRUE(pump_until(
      [&] {
        return !model_->pricing().pricing_status_text().startsWith(kClosingStoppedCycle) &&
               !model_->shell().worker_busy();
      }))
      << status() << " | " << model_->pricing().pricing_status_text().toStdString() << " | " << operations();
  EXPECT_FALSE(model_->pricing().automatic_pricing_on());
  EXPECT_EQ(fakes_->listing_writes().size(), writes_at_stop);
  EXPECT_EQ(fakes_->service.accepted("pricing_settle").size(), 1u) << operations();
}

// The README's restart: the owner's walk to Auto On and its first
// automatic write, the window closed, and `make demo` again, which starts
// the fake marketplace and the fake service afresh (the service on the state
// it keeps in its file) and the program on the same profile. The saved
// approval is restored with no new sign-in, the cycle still under way at
// the close (its second rig not yet priced) waits for that session and is
// closed without the clock being blamed, and a Review and an Apply by hand
// settle as before the restart.
TEST_F(OwnersRoad, TheReadmesRestartWithFreshFakesReachesASettledApply) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  ASSERT_TRUE(pump_until([&] { return !fakes_->service.accepted("pricing_settle").empty(); }))
      << status() << " | " << model_->pricing().pricing_status_text().toStdString() << " | " << operations();
  ASSERT_TRUE(pump_until_idle()) << status();

  close_demo();
  const auto restarted = std::chrono::steady_clock::now();
  const std::size_t shown_before = statuses_.size();
  std::fprintf(stderr, "road: restarted at %lld s\n", road_seconds());
  ASSERT_NO_FATAL_FAILURE(start_demo());
  EXPECT_TRUE(fakes_->listing_writes().empty());
  ASSERT_NO_FATAL_FAILURE(review_and_apply_by_hand(restarted));
  // The clock was right all along: the cycle the closed run left open is
  // resumed without the status line blaming it.
  for (std::size_t i = shown_before; i < statuses_.size(); ++i) {
    EXPECT_EQ(statuses_[i].find("Check the computer's date and time"), std::string::npos) << statuses_[i];
  }
  EXPECT_EQ(fakes_->sign_ins.accepted(), 0u) << "the saved approval was not restored";
  EXPECT_TRUE(fakes_->last_save_problem().empty()) << fakes_->last_save_problem();
}

}  // namespace
}  // namespace bw::road_test
