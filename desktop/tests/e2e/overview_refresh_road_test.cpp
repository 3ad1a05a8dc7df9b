// The owner's road from the Pricing page's refresh for Review to Overview's
// refresh of the selected rig and back to Review, clicked in the real window
// on the real clock: the refresh Overview offers right after Confirm runs to
// a verified snapshot (waiting out the shared API budget the Confirm's own
// read left, its countdown counting down on the way), and the Review the
// status line asked for is still there after it. Then Close and Open of the
// profile, not signed in again: the window offers Sign in where a sentence
// asks for it, and nothing that cannot run.
#include "owners_road.h"

#include "app/account/delegated/snapshot_adoption.h"
#include "desktop/texts/qt_text.h"
#include "desktop/workspace/guided_flow.h"

namespace bw::road_test {
namespace {

class OverviewRefreshRoad : public OwnersRoad {
 protected:
  // The keys saved and the account signed in and checked in.
  void walk_to_signed_in() {
    ASSERT_NO_FATAL_FAILURE(save_demo_keys());
    click(QStringLiteral("sign in"));
    ASSERT_TRUE(pump_until([&] { return fakes_->checkins.checkins() >= 1; })) << status();
    ASSERT_TRUE(pump_until([&] { return model_->shell().account_connection_verified(); })) << status();
  }

  QQuickItem* review_button() {
    QQuickItem* panel = item(QStringLiteral("manual review"));
    return panel == nullptr ? nullptr : find_item(panel, QStringLiteral("review"));
  }
  // The Pricing page's refresh for Review, while it is shown and enabled.
  QQuickItem* offered_review_refresh() {
    QQuickItem* panel = item(QStringLiteral("manual review"));
    QQuickItem* refresh = panel == nullptr ? nullptr : find_item(panel, QStringLiteral("refresh for review"));
    return refresh != nullptr && refresh->isVisible() && refresh->isEnabled() ? refresh : nullptr;
  }
  // Every item the window shows now, with its text.
  std::vector<QQuickItem*> shown_items() {
    std::vector<QQuickItem*> all;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
      if (!at->isVisible()) return;
      if (at->property("text").isValid() && !at->property("text").toString().isEmpty()) all.push_back(at);
      for (QQuickItem* child : at->childItems()) walk(child);
    };
    walk(loaded_.window->contentItem());
    return all;
  }
  static bool is_button(const QQuickItem* at) { return at->metaObject()->indexOfSignal("clicked()") >= 0; }
  // Every sentence the page shows that asks the owner to sign in has a
  // Sign in beside it on the same page, enabled.
  void expect_sign_in_where_asked(const char* page) {
    show(page);
    settle();
    std::vector<std::string> asking;
    bool offered = false;
    for (QQuickItem* at : shown_items()) {
      const QString text = at->property("text").toString();
      if (is_button(at)) {
        offered = offered || (text == QStringLiteral("Sign in") && at->isEnabled());
      } else if (text.contains(QStringLiteral("sign in"), Qt::CaseInsensitive) &&
                 !at->objectName().startsWith(QStringLiteral("label"))) {
        asking.push_back(text.toStdString());
      }
    }
    if (!asking.empty()) {
      EXPECT_TRUE(offered) << page << " asks for a sign-in and offers none: " << asking.front();
    }
  }
  // Whether the named button is shown and enabled.
  bool offered(const char* name) {
    QQuickItem* button = item(QString::fromLatin1(name));
    return button != nullptr && button->isVisible() && button->isEnabled();
  }
  QString shown_text(const char* name) {
    QQuickItem* found = item(QString::fromLatin1(name));
    return found != nullptr && found->isVisible() ? found->property("text").toString() : QString();
  }
};

TEST_F(OverviewRefreshRoad, ConfirmThenOverviewsRefreshThenReviewAndAfterCloseAndOpenOnlyWhatCanRun) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_signed_in());
  ASSERT_NO_FATAL_FAILURE(save_policy_and_economics_of(testing::kDemoRentedRig));

  // Pricing: the refresh Review asks for, the signed names, the owner's
  // consent and Confirm; the status line asks for Review.
  QQuickItem* refresh = nullptr;
  ASSERT_TRUE(pump_until([&] {
    refresh = offered_review_refresh();
    return refresh != nullptr && !model_->shell().worker_busy();
  })) << status()
      << " | " << model_->pricing().review_unavailable_text().toStdString();
  click_item(refresh);
  ASSERT_NO_FATAL_FAILURE(confirm_the_names_asked());
  QQuickItem* review = review_button();
  ASSERT_NE(review, nullptr);
  ASSERT_TRUE(pump_until([&] { return review->isEnabled() && !model_->shell().worker_busy(); }))
      << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
  EXPECT_TRUE(pump_until_status(kReviewAuthorityRefreshedText)) << status();

  // Overview: the rig is ready for a snapshot, and its refresh is offered.
  show("Overview");
  QQuickItem* selected = ready_item(QStringLiteral("refresh selected"), 30);
  ASSERT_NE(selected, nullptr) << shown_text("refresh selected reason").toStdString();
  EXPECT_EQ(selected->property("text").toString(), QStringLiteral("Refresh selected rig"));
  EXPECT_TRUE(shown_text("selection summary").startsWith(QStringLiteral("1 selected \u00b7 1 eligible")))
      << shown_text("selection summary").toStdString();
  const std::size_t collections = fakes_->service.accepted("provider_context_collect").size();
  click_item(selected);
  // The refresh ends in a verified snapshot: a wait of the shared budget
  // on its way counts down where it is shown (the fixture's watch) and is
  // gone at the end.
  ASSERT_TRUE(pump_until([&] { return !model_->shell().worker_busy(); })) << status();
  EXPECT_EQ(status(), std::string(kSnapshotAdoptedText));
  EXPECT_TRUE(shown_text("snapshot line").startsWith(QStringLiteral("Verified snapshot \u00b7 received ")))
      << shown_text("snapshot line").toStdString();
  EXPECT_EQ(shown_text("account message").indexOf(text_of(kBudgetWaitOpening)), -1)
      << shown_text("account message").toStdString();
  EXPECT_EQ(fakes_->service.accepted("provider_context_collect").size(), collections + 1) << operations();

  // Pricing: the Review the status line asked for runs.
  show("Pricing");
  review = review_button();
  ASSERT_NE(review, nullptr);
  ASSERT_TRUE(pump_until([&] { return review->isEnabled() && !model_->shell().worker_busy(); }))
      << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
  click_item(review);
  ASSERT_TRUE(pump_until([&] {
    return !model_->shell().worker_busy() && (!model_->pricing().review_reference_text().isEmpty() ||
                                              model_->shell().status_text().startsWith(QStringLiteral("Review held")));
  })) << status();
  EXPECT_FALSE(model_->pricing().review_reference_text().isEmpty()) << status();

  // Close and Open of the profile: the account session is not restored a
  // second time in one run, so the owner is not signed in.
  show("Settings");
  click(QStringLiteral("tab Profile"));
  click(QStringLiteral("close profile"));
  ASSERT_TRUE(pump_until([&] { return !model_->shell().profile_open() && !model_->shell().worker_busy(); }))
      << status();
  click(QStringLiteral("open profile"));
  ASSERT_TRUE(pump_until([&] { return model_->shell().profile_open() && !model_->shell().worker_busy(); })) << status();
  ASSERT_TRUE(pump_until([&] { return model_->settings().account_session_text() == QStringLiteral("Not signed in."); }))
      << model_->settings().account_session_text().toStdString();

  // Nothing that needs the session is offered, Sign in is offered where a
  // sentence asks for it, and the closed profile's snapshot is not shown
  // as verified.
  for (const char* page : {"Pricing", "Overview", "Market"}) ASSERT_NO_FATAL_FAILURE(expect_sign_in_where_asked(page));
  show("Market");
  ASSERT_TRUE(pump_until([&] {
    return model_->market().market_feed_status() ==
           QStringLiteral(
               "Public market feed paused until you sign in and the account session is checked in; it "
               "resumes by itself then.");
  })) << model_->market().market_feed_status().toStdString();
  EXPECT_TRUE(offered("market sign in"));
  show("Overview");
  settle();
  EXPECT_FALSE(offered("refresh selected"));
  EXPECT_TRUE(shown_text("refresh selected reason").startsWith(QStringLiteral("Not signed in: sign in,")))
      << shown_text("refresh selected reason").toStdString();
  EXPECT_FALSE(shown_text("snapshot line").startsWith(QStringLiteral("Verified snapshot")))
      << shown_text("snapshot line").toStdString();
  EXPECT_TRUE(offered("overview sign in"));
  show("Pricing");
  settle();
  EXPECT_FALSE(offered("turn on Balanced"));
  EXPECT_FALSE(offered("refresh for review"));
  EXPECT_TRUE(offered("review sign in"));

  // The way on: Sign in from the Pricing page; once the session is checked
  // in, Turn On and the refresh for Review are offered again.
  click(QStringLiteral("pricing sign in"));
  ASSERT_TRUE(pump_until([&] { return model_->shell().account_connection_verified(); })) << status();
  EXPECT_NE(ready_item(QStringLiteral("refresh for review")), nullptr)
      << model_->pricing().review_unavailable_text().toStdString();
  EXPECT_TRUE(offered("turn on Balanced"));
  EXPECT_EQ(item(QStringLiteral("pricing sign in")), nullptr);
}

}  // namespace
}  // namespace bw::road_test
