// The owner's road from a settled Apply to Overview and Rentals, clicked in
// the real window on the real clock: the price the Apply settled is the
// price every screen lists for the rig, the refresh of the selected rigs is
// offered only while it can run (and says what holds it back once it
// cannot), Refresh all owned rigs brings its read into the advanced detail,
// and a running rental's price says whose it is.
#include "owners_road.h"

#include "app/interfaces/snapshot_scope_refusal.h"

namespace bw::road_test {
namespace {

// The shown text of the item named `name` in rig `rig_id`'s advanced
// disclosure ("" when it is not shown).
QString advanced_text(QQuickItem* window, const std::string& rig_id, const char* name) {
  std::vector<QQuickItem*> found;
  testing::find_all(window, QString::fromLatin1(name), found);
  for (QQuickItem* text : found) {
    for (QQuickItem* up = text; up != nullptr; up = up->parentItem()) {
      const QVariant rig = up->property("rig_id");
      if (!rig.isValid()) continue;
      if (rig.toString().toStdString() == rig_id && text->isVisible()) return text->property("text").toString();
      break;
    }
  }
  return {};
}

// The rig detail card's switch of `rig_id`, as it reads.
QString rig_switch_text(QQuickItem* window, const std::string& rig_id) {
  std::vector<QQuickItem*> cards;
  testing::find_all(window, QStringLiteral("rig detail card"), cards);
  for (QQuickItem* card : cards) {
    if (card->property("rig_id").toString().toStdString() != rig_id) continue;
    if (QQuickItem* button = find_item(card, QStringLiteral("rig switch"))) return button->property("text").toString();
  }
  return {};
}

TEST_F(OwnersRoad, AnApplyThenOverviewListsTheSettledPriceAndOffersOnlyWhatCanRun) {
  pictures_ = false;
  QQuickItem* const content = loaded_.window->contentItem();
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  ASSERT_TRUE(pump_until([&] { return !fakes_->service.accepted("pricing_settle").empty(); }))
      << status() << " | " << operations();
  std::size_t writes = 0;
  ASSERT_NO_FATAL_FAILURE(press_stop_once(writes));
  ASSERT_TRUE(pump_until([&] {
    return !model_->pricing().pricing_status_text().startsWith(kClosingStoppedCycle) && !model_->shell().worker_busy();
  })) << model_->pricing().pricing_status_text().toStdString();
  ASSERT_NO_FATAL_FAILURE(review_and_apply_by_hand(std::chrono::steady_clock::now()));

  // "Applied and settled rig 101 at 0.000000395352.": the rig and its price.
  const std::string settled = status();
  const std::string opening = "Applied and settled rig ";
  const auto at = settled.find(" at ");
  ASSERT_EQ(settled.rfind(opening, 0), 0u) << settled;
  ASSERT_NE(at, std::string::npos) << settled;
  const std::string rig = settled.substr(opening.size(), at - opening.size());
  const std::string price = settled.substr(at + 4, settled.size() - at - 5);
  const QString listed = QString::fromStdString(price + " BTC/TH/day");
  // Every write of this walk raised the price: the settled one is none of the earlier.
  ASSERT_NE(price, testing::kDemoListedPrice);

  // Overview: the advanced detail lists the settled price, not the one the
  // signed snapshot read before the write, and says where it comes from.
  show("Overview");
  settle();
  const QString after_apply = advanced_text(content, rig, "price lines");
  EXPECT_TRUE(after_apply.startsWith(listed)) << after_apply.toStdString();
  EXPECT_TRUE(after_apply.contains(QStringLiteral("\nListed price as MiningRigRentals gave it at ")))
      << after_apply.toStdString();

  // Refresh selected rig, as the owner finds it: a press while it is
  // offered runs (or names the wait it meets), never the rule alone; once
  // the rigs' verification has grown old it is greyed, and the line under
  // it says why.
  QQuickItem* refresh = item(QStringLiteral("refresh selected"));
  ASSERT_NE(refresh, nullptr);
  if (QQuickItem* offered = refresh->isEnabled() ? ready_item(QStringLiteral("refresh selected"), 5) : nullptr) {
    click_item(offered);
    ASSERT_TRUE(pump_until_idle()) << status();
    EXPECT_EQ(status().find("Select eligible rigs"), std::string::npos) << status();
  }
  QQuickItem* reason = nullptr;
  ASSERT_TRUE(pump_until([&] {
    reason = item(QStringLiteral("refresh selected reason"));
    return !model_->shell().worker_busy() && !refresh->isEnabled() && reason != nullptr && reason->isVisible();
  })) << status()
      << " | " << refresh->property("text").toString().toStdString();
  const std::string why = reason->property("text").toString().toStdString();
  const std::vector<std::string> expected = {scope_refusal_text(ScopeRefusal::VerificationOld, testing::kDemoRentedRig),
                                             scope_refusal_text(ScopeRefusal::NotControlled, testing::kDemoRentedRig),
                                             scope_refusal_text(ScopeRefusal::VerificationOld, testing::kDemoSecondRig),
                                             scope_refusal_text(ScopeRefusal::NotControlled, testing::kDemoSecondRig)};
  EXPECT_NE(std::find(expected.begin(), expected.end(), why), expected.end()) << why;
  // What the button's line says, the rig's own card says too.
  const std::string named = why.find(std::string(" ") + testing::kDemoRentedRig + " ") != std::string::npos
                                ? testing::kDemoRentedRig
                                : testing::kDemoSecondRig;
  EXPECT_TRUE(rig_switch_text(content, named).endsWith(QStringLiteral(" \u00b7 verify / acquire control first")))
      << rig_switch_text(content, named).toStdString();
  // The price stays the settled one meanwhile.
  EXPECT_TRUE(advanced_text(content, rig, "price lines").startsWith(listed))
      << advanced_text(content, rig, "price lines").toStdString();

  // Refresh all owned rigs, once the marketplace's pacing lets it start:
  // the advanced detail lists what it read (or what a signed snapshot read
  // since, the same price).
  QQuickItem* owned = ready_item(QStringLiteral("refresh owned rigs"));
  ASSERT_NE(owned, nullptr) << model_->rigs().owner_status_text().toStdString();
  click_item(owned);
  ASSERT_TRUE(pump_until([&] {
    return !model_->shell().worker_busy() &&
           model_->rigs().owner_status_text().startsWith(QStringLiteral("Read-only MiningRigRentals refresh complete"));
  })) << model_->rigs().owner_status_text().toStdString();
  settle();
  const QString after_read = advanced_text(content, rig, "price lines");
  EXPECT_TRUE(after_read.startsWith(listed)) << after_read.toStdString();
  // The running rental's own price says it is what its renter pays.
  EXPECT_TRUE(advanced_text(content, testing::kDemoRentedRig, "rentals note")
                  .contains(QStringLiteral(" \u00b7 its renter pays ")))
      << advanced_text(content, testing::kDemoRentedRig, "rentals note").toStdString();

  // Rentals: beside the running rental, the listing's price now, named so.
  show("Rentals");
  settle();
  std::vector<QQuickItem*> rows;
  testing::find_all(loaded_.window->contentItem(), QStringLiteral("rental row"), rows);
  const auto running = std::find_if(rows.begin(), rows.end(), [](QQuickItem* r) { return r->isVisible(); });
  ASSERT_NE(running, rows.end());
  QQuickItem* rental_price = find_item(*running, QStringLiteral("rental price"));
  ASSERT_NE(rental_price, nullptr);
  const QString shown = rental_price->property("text").toString();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Listing's price now, what a new rental pays: "))) << shown.toStdString();
  if (rig == testing::kDemoRentedRig) {
    EXPECT_TRUE(shown.contains(listed)) << shown.toStdString();
  }

  // History lists the same change: from the rig's price before the Apply
  // (the cycle's capped write when the cycle wrote this rig first).
  EXPECT_EQ(price_in(fakes_->listing_writes().back().body), std::strtod(price.c_str(), nullptr));
  const std::string first_write = fakes_->listing_writes().front().body;
  const bool cycle_wrote_it = first_write.find("\"id\":" + rig) != std::string::npos ||
                              first_write.find("\"id\":\"" + rig + "\"") != std::string::npos;
  const std::string from = cycle_wrote_it ? kCappedPrice : testing::kDemoListedPrice;
  show("History");
  click(QStringLiteral("history refresh"));
  QQuickItem* manual = price_change_row(rig.c_str(), kManualMark, from);
  ASSERT_NE(manual, nullptr) << status();
  expect_price_change(manual, kManualMark, from, price);
}

}  // namespace
}  // namespace bw::road_test
