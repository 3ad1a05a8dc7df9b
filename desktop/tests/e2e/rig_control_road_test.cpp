// The owner's road to About's rig control once Auto is On, clicked in the
// real window on the real clock: Renew of the controlled rig says what it
// did and until when this app controls the rig, where the press was made
// and to a screen reader alike.
#include "owners_road.h"

#include <QDateTime>
#include <QLocale>

namespace bw::road_test {
namespace {

// The lease row of `rig_id` in About's rig control list.
QQuickItem* lease_row(QQuickItem* window, const char* rig_id) {
  std::vector<QQuickItem*> rows;
  testing::find_all(window, QStringLiteral("lease row"), rows);
  for (QQuickItem* row : rows) {
    if (row->property("rig_id").toString() == QString::fromLatin1(rig_id)) return row;
  }
  return nullptr;
}

TEST_F(OwnersRoad, RenewingARigsControlSaysWhatItDidAndUntilWhen) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  show("About");
  click(QStringLiteral("tab Control"));
  QQuickItem* row = nullptr;
  ASSERT_TRUE(pump_until([&] {
    row = lease_row(loaded_.window->contentItem(), testing::kDemoRentedRig);
    return row != nullptr;
  })) << status();
  QQuickItem* renew = find_item(row, QStringLiteral("renew rig"));
  ASSERT_NE(renew, nullptr);
  EXPECT_EQ(renew->property("text").toString(), QStringLiteral("Renew rig 101"));
  // Offered once Auto is On: this app controls the rig.
  ASSERT_TRUE(pump_until([&] { return settled(renew); }))
      << status() << " | " << find_item(row, QStringLiteral("lease title"))->property("text").toString().toStdString();
  const qint64 pressed_at = QDateTime::currentSecsSinceEpoch();
  click_item(renew);

  const QString opening = QStringLiteral("Rig 101: controller renewed until ");
  const QString closing = QStringLiteral(". Automatic pricing is not enabled by this operation.");
  QQuickItem* line = nullptr;
  ASSERT_TRUE(pump_until([&] {
    line = item(QStringLiteral("rig control status"));
    return line != nullptr && line->isVisible() && line->property("text").toString().startsWith(opening) &&
           !model_->shell().worker_busy();
  })) << "About says: "
      << (line == nullptr ? std::string("nothing") : line->property("text").toString().toStdString()) << " | "
      << status();
  const QString said = line->property("text").toString();
  ASSERT_TRUE(said.endsWith(closing)) << said.toStdString();
  // "Mar 5, 2026 3:07 PM local": within the lease's few minutes after the press.
  const QString until = said.mid(opening.size(), said.size() - opening.size() - closing.size());
  const QDateTime when = QLocale(QLocale::English).toDateTime(until.chopped(6), QStringLiteral("MMM d, yyyy h:mm AP"));
  ASSERT_TRUE(when.isValid() && until.endsWith(QStringLiteral(" local"))) << until.toStdString();
  EXPECT_GE(when.toSecsSinceEpoch(), pressed_at - 60) << until.toStdString();
  EXPECT_LE(when.toSecsSinceEpoch(), pressed_at + 6 * 60) << until.toStdString();
  // A screen reader reads the same sentence.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(line);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Rig control status: ") + said);
  // This app controls the rig still: its row offers to stop that.
  EXPECT_TRUE(pump_until([&] { return find_item(row, QStringLiteral("stop rig"))->isEnabled(); })) << status();
}

}  // namespace
}  // namespace bw::road_test
