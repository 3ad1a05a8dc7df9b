// The owner's road with the keyboard alone, from Auto stopped through the
// refresh for Review, the signed names' consent, Confirm, Review and
// Apply, on the real clock: after each press the focus is on the control
// the road goes on with (or on the pressed one), drawn where the owner
// sees it, and the Tab presses between the steps are counted.
#include "owners_road.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bw::road_test {
namespace {

// The shared fixture with this walk's own helpers, under a suite name of
// its own.
class KeyboardRoad : public OwnersRoad {
 protected:
  // Whether the focus is on the named item or inside it.
  bool focus_on(const QString& name) {
    QQuickItem* target = item(name);
    for (QQuickItem* up = loaded_.window->activeFocusItem(); up != nullptr && target != nullptr;
         up = up->parentItem()) {
      if (up == target) return true;
    }
    return false;
  }
  std::string focus_name() {
    std::string out;
    for (QQuickItem* up = loaded_.window->activeFocusItem(); up != nullptr; up = up->parentItem()) {
      if (!up->objectName().isEmpty()) out += "'" + up->objectName().toStdString() + "' < ";
    }
    return out.empty() ? std::string("nothing") : out;
  }
  // Whether the focused control is drawn whole, inside the page that
  // scrolls it.
  bool focus_in_view() {
    QQuickItem* target = loaded_.window->activeFocusItem();
    if (target == nullptr) return false;
    QRectF drawn = target->mapRectToScene(target->boundingRect());
    for (QQuickItem* up = target->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->clip()) drawn = drawn.intersected(up->mapRectToScene(up->boundingRect()));
    }
    return drawn.height() >= target->height() - 0.5 && drawn.width() > 0;
  }
  // Waits until the focus rests on `name`, shown, as the owner looks for it.
  void expect_focus_on(const QString& name, const char* after) {
    EXPECT_TRUE(pump_until([&] { return focus_on(name) && focus_in_view(); }))
        << "after " << after << " the focus is on " << focus_name() << "; status: " << status();
  }
  // The Tab presses that bring the focus onto `name` (none when it is
  // there already).
  int tabs_to(const QString& name) {
    for (int presses = 0; presses <= 300; ++presses) {
      if (focus_on(name)) return presses;
      press(Qt::Key_Tab);
    }
    ADD_FAILURE() << "Tab never reached " << name.toStdString() << "; the focus is on " << focus_name();
    return -1;
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(loaded_.window, key, modifiers);
    settle();
  }
};

TEST_F(KeyboardRoad, TheKeyboardAloneThroughConfirmReviewAndApply) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  std::size_t writes_at_stop = 0;
  ASSERT_NO_FATAL_FAILURE(stop_and_let_the_cycle_close(writes_at_stop));

  // From here on, the keyboard alone: the policy of the rented rig alone.
  ASSERT_GT(tabs_to(QStringLiteral("tab Pricing")), 0);
  press(Qt::Key_Space);
  ASSERT_GE(tabs_to(QStringLiteral("advanced toggle")), 0);
  press(Qt::Key_Space);
  ASSERT_NE(ready_item(QStringLiteral("numeric rig ids")), nullptr) << status();
  ASSERT_GT(tabs_to(QStringLiteral("numeric rig ids")), 0);
  press(Qt::Key_A, Qt::ControlModifier);
  press(Qt::Key_Delete);
  for (const char c : std::string(testing::kDemoRentedRig)) press(static_cast<Qt::Key>(c));
  ASSERT_GT(tabs_to(QStringLiteral("save policy")), 0);
  press(Qt::Key_Space);
  ASSERT_TRUE(pump_until_status("Pricing policy controls were saved locally.")) << status();
  ASSERT_TRUE(pump_until_idle()) << status();
  expect_focus_on(QStringLiteral("save policy"), "the policy's save");

  ReviewPanel found;
  ASSERT_NO_FATAL_FAILURE(find_review_panel(found));
  QQuickItem* review_panel = found.panel;
  QQuickItem* review = found.review;
  QQuickItem* apply = found.apply;
  const auto refresh_offered = [&] {
    QQuickItem* refresh = find_item(review_panel, QStringLiteral("refresh for review"));
    return refresh != nullptr && refresh->isVisible() && refresh->isEnabled();
  };
  const auto offered = [&] {
    return pump_until([&] { return (review->isEnabled() || refresh_offered()) && !model_->shell().worker_busy(); });
  };
  // Review, then Apply, from the focus on Review: Review keeps the focus,
  // one Tab reaches Apply, and the settled Apply hands the focus back to
  // Review. What the Review signed: "Rig N · <listed> → <candidate> BTC ...".
  std::string from;
  std::string to;
  int review_to_apply = -1;
  const auto review_then_apply = [&] {
    const QString before = model_->pricing().review_reference_text();
    press(Qt::Key_Space);
    ASSERT_TRUE(pump_until([&] {
      return !model_->shell().worker_busy() && !model_->pricing().review_reference_text().isEmpty() &&
             model_->pricing().review_reference_text() != before;
    })) << status();
    expect_focus_on(QStringLiteral("review"), "Review");
    ASSERT_TRUE(pump_until([&] { return apply->isEnabled() && !model_->shell().worker_busy(); })) << status();
    const std::string line = model_->pricing().latest_signed_target_line().toStdString();
    const auto arrow = line.find(" \u2192 ");
    const auto unit = line.find(" BTC", arrow == std::string::npos ? 0 : arrow);
    ASSERT_NE(arrow, std::string::npos) << line;
    ASSERT_NE(unit, std::string::npos) << line;
    const auto from_at = line.rfind(' ', arrow - 1) + 1;
    from = line.substr(from_at, arrow - from_at);
    to = line.substr(arrow + 5, unit - arrow - 5);
    review_to_apply = tabs_to(QStringLiteral("apply"));
    EXPECT_EQ(review_to_apply, 1);
    const std::size_t writes_before = fakes_->listing_writes().size();
    press(Qt::Key_Space);
    ASSERT_TRUE(pump_until_status("Applied and settled")) << status() << " | " << operations();
    ASSERT_EQ(fakes_->listing_writes().size(), writes_before + 1);
    EXPECT_EQ(status(), std::string("Applied and settled rig ") + testing::kDemoRentedRig + " at " + to + ".");
    EXPECT_EQ(price_in(fakes_->listing_writes().back().body), std::strtod(to.c_str(), nullptr));
    // Apply stays greyed once its Review is used: the focus goes to what
    // the page offers next, Review or the refresh it now needs first.
    ASSERT_TRUE(pump_until_idle()) << status();
    ASSERT_TRUE(pump_until([&] {
      return focus_on(QStringLiteral("review")) || focus_on(QStringLiteral("refresh for review"));
    })) << "after Apply the focus is on "
        << focus_name();
    EXPECT_TRUE(focus_on(refresh_offered() ? QStringLiteral("refresh for review") : QStringLiteral("review")))
        << "after Apply the focus is on " << focus_name();
    EXPECT_TRUE(focus_in_view()) << focus_name();
  };

  // Review and Apply until a round went through the refresh the page asks
  // for once a Review follows a write of the rig: the refresh ends at the
  // owner's consent, and Confirm leads to Review.
  int to_refresh = -1;
  int to_confirm = -1;
  int confirm_to_review = -1;
  for (int round = 0; round < 2 && confirm_to_review < 0; ++round) {
    ASSERT_TRUE(offered()) << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
    if (!refresh_offered()) {
      ASSERT_GE(tabs_to(QStringLiteral("review")), 0);
      ASSERT_NO_FATAL_FAILURE(review_then_apply());
      continue;
    }
    to_refresh = tabs_to(QStringLiteral("refresh for review"));
    ASSERT_GE(to_refresh, 0);
    press(Qt::Key_Space);
    ASSERT_TRUE(pump_until([&] {
      return model_->preparation().preparation_awaits_names() && model_->preparation().guided_evidence_shown();
    })) << status()
        << " | " << model_->preparation().guided_evidence_lines().toStdString();
    expect_focus_on(QStringLiteral("consent switch"), "the refresh for Review");
    press(Qt::Key_Space);
    ASSERT_TRUE(model_->preparation().rig_consent_confirmed())
        << "the switch did not take the key; the focus is on " << focus_name();
    const QString confirm = QStringLiteral("confirm consent");
    ASSERT_TRUE(pump_until([&] {
      QQuickItem* slot = item(confirm);
      QQuickItem* button = slot == nullptr ? nullptr : slot->childItems().value(0, nullptr);
      return button != nullptr && button->isEnabled();
    })) << status();
    to_confirm = tabs_to(confirm);
    EXPECT_EQ(to_confirm, 1) << "the Confirm button follows the switch";
    press(Qt::Key_Space);
    // Confirm greys at once and its panel goes: the focus is handed to
    // Review once the preparation made it possible.
    ASSERT_TRUE(pump_until([&] { return review->isEnabled() && !model_->shell().worker_busy(); }))
        << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
    expect_focus_on(QStringLiteral("review"), "Confirm");
    confirm_to_review = tabs_to(QStringLiteral("review"));
    EXPECT_EQ(confirm_to_review, 0);
    ASSERT_NO_FATAL_FAILURE(review_then_apply());
  }
  ASSERT_GE(confirm_to_review, 0) << "no Review asked for the refresh and its consent";
  EXPECT_FALSE(model_->pricing().automatic_pricing_on());

  // History, with the keyboard too: the manual change, from the listed
  // price to the applied one.
  ASSERT_GT(tabs_to(QStringLiteral("tab History")), 0);
  press(Qt::Key_Space);
  ASSERT_NE(ready_item(QStringLiteral("history refresh")), nullptr) << status();
  ASSERT_GT(tabs_to(QStringLiteral("history refresh")), 0);
  press(Qt::Key_Space);
  QQuickItem* manual = price_change_row(testing::kDemoRentedRig, kManualMark, from);
  ASSERT_NE(manual, nullptr) << status();
  expect_price_change(manual, kManualMark, from, to);
  std::fprintf(stderr,
               "keyboard road: Tab presses: %d to the refresh, %d to Confirm, %d from Confirm to Review, "
               "%d from Review to Apply\n",
               to_refresh, to_confirm, confirm_to_review, review_to_apply);
}

}  // namespace
}  // namespace bw::road_test
