// The restart an owner running Auto meets after every reboot, clicked on the
// real clock: the walk to Auto On and its first automatic write, the window
// closed, and `make demo` again (the fakes afresh, the service on the state
// it kept). Through the wait to the first automatic write of the new run, the
// status line names what is awaited (the lease the closed run took, with its
// latest end), the target rows never call a time before the restart "due
// now", and Activity never says nothing is recorded beside a pending
// controller recovery.
#include "owners_road.h"

namespace bw::road_test {
namespace {

// The shared fixture with this walk's own helpers, under a suite name of
// its own.
class AutoOnRestartRoad : public OwnersRoad {
 protected:
  // The shown texts of the named items, each in tree order.
  std::vector<std::string> shown_texts(const QString& name) {
    std::vector<QQuickItem*> found;
    testing::find_all(loaded_.window->contentItem(), name, found);
    std::vector<std::string> texts;
    for (QQuickItem* at : found) {
      if (!at->isVisible()) continue;
      // A Loader's line is its one child's text.
      QQuickItem* line = at->childItems().isEmpty() ? at : at->childItems().front();
      texts.push_back(line->property("text").toString().toStdString());
    }
    return texts;
  }
  int pending_operations() const {
    const auto* rows = qobject_cast<const QAbstractItemModel*>(model_->history().controller_operation_rows());
    return rows == nullptr ? 0 : rows->rowCount();
  }
};

TEST_F(AutoOnRestartRoad, EachWaitToTheFirstAutomaticWriteAfterARestartWithAutoOnIsNamed) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  ASSERT_TRUE(pump_until([&] { return !fakes_->service.accepted("pricing_settle").empty(); }))
      << status() << " | " << model_->pricing().pricing_status_text().toStdString() << " | " << operations();
  ASSERT_TRUE(pump_until_idle()) << status();

  close_demo();
  std::fprintf(stderr, "road: restarted at %lld s\n", road_seconds());
  ASSERT_NO_FATAL_FAILURE(start_demo());
  const auto restarted = std::chrono::steady_clock::now();
  EXPECT_TRUE(fakes_->listing_writes().empty());
  show("Pricing");
  QQuickItem* targets = loaded_button(QStringLiteral("currency targets toggle"), kLongestStepSeconds, false);
  ASSERT_NE(targets, nullptr) << status();
  click_item(targets);

  // What the window said through the wait, watched on every turn.
  const QString refreshed = QStringLiteral("Read-only MiningRigRentals refresh complete");
  auto refreshed_since = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_refreshed{};
  bool lease_named = false;
  bool rows_name_the_refresh = false;
  std::vector<std::string> due_now_rows;
  const auto watch = [&] {
    const auto now = std::chrono::steady_clock::now();
    const QString line = model_->shell().status_text();
    if (!line.startsWith(refreshed)) refreshed_since = now;
    longest_refreshed = std::max(longest_refreshed, now - refreshed_since);
    // The lease the closed run took, with the time by which it has run out.
    lease_named = lease_named || (line.contains(QStringLiteral("does not hold its controller yet")) &&
                                  line.contains(QStringLiteral("at the latest")));
    for (const std::string& check : shown_texts(QStringLiteral("next check"))) {
      if (check.find("due now \u00b7") != std::string::npos &&
          std::find(due_now_rows.begin(), due_now_rows.end(), check) == due_now_rows.end()) {
        due_now_rows.push_back(check);
      }
      rows_name_the_refresh = rows_name_the_refresh || check.starts_with("Next check after the rigs' refresh");
    }
  };

  // On the first pending controller recovery, the owner looks at Activity
  // until it is settled: its empty sentence never stands beside it.
  bool activity_seen = false;
  std::chrono::steady_clock::duration longest_beside{};
  const auto deadline = restarted + std::chrono::seconds(2 * kLongestStepSeconds);
  while (fakes_->listing_writes().empty() && std::chrono::steady_clock::now() < deadline) {
    pump_until(
        [&] {
          watch();
          return !fakes_->listing_writes().empty() || (!activity_seen && pending_operations() > 0);
        },
        2 * kLongestStepSeconds);
    if (activity_seen || pending_operations() == 0) continue;
    activity_seen = true;
    ASSERT_NO_FATAL_FAILURE(show("Activity"));
    auto beside_since = std::chrono::steady_clock::now();
    pump_until([&] {
      watch();
      const auto now = std::chrono::steady_clock::now();
      const bool beside =
          !shown_texts(QStringLiteral("no activity")).empty() && !shown_texts(QStringLiteral("pending entry")).empty();
      if (!beside) beside_since = now;
      longest_beside = std::max(longest_beside, now - beside_since);
      return pending_operations() == 0 || !fakes_->listing_writes().empty();
    });
    ASSERT_NO_FATAL_FAILURE(show("Pricing"));
  }
  const auto seconds = [](std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  std::fprintf(stderr, "restart road: first automatic write %lld s after the start\n",
               seconds(std::chrono::steady_clock::now() - restarted));
  ASSERT_FALSE(fakes_->listing_writes().empty()) << status() << " | " << operations();
  EXPECT_TRUE(lease_named) << "the status line never named the lease the closed run took";
  // Between two steps of the restart's refresh the line may show another
  // outcome, never for the whole of the wait.
  EXPECT_LT(seconds(longest_refreshed), 90) << "the status line stood on the owner refresh's sentence";
  EXPECT_TRUE(rows_name_the_refresh);
  for (const std::string& row : due_now_rows) ADD_FAILURE() << "a target row says: " << row;
  EXPECT_TRUE(activity_seen) << "no controller recovery was pending on the way";
  EXPECT_LT(seconds(longest_beside), 2) << "Activity said nothing was recorded beside a pending recovery";
  EXPECT_EQ(fakes_->sign_ins.accepted(), 0u) << "the saved approval was not restored";
}

}  // namespace
}  // namespace bw::road_test
