// The Pricing page inside the real window: the target rows and chosen-rig
// cards as the window's list models hold them, what assistive technology
// reads, and the page's golden screenshots (UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringListModel>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/startup/window_loader.h"
#include "desktop/view_models/controller_rows.h"
#include "desktop/view_models/rig_rows.h"
#include "desktop/view_models/pricing_target_rows.h"
#include "desktop/window_model.h"
#include "../accessible_walk.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../settled_window.h"

namespace bw {
namespace {

using bw::testing::find_item;
using bw::testing::walk;

// Writes hand-made state into a real window's model, opens the Pricing tab and checks the items,
// accessible nodes and pixels that come out. A test calls one or more state helpers, which write
// to the sub-models of model_, then selects the tab and calls settle() before it looks at page().
// The scroll offset also runs the other way, from the page into pricing_scroll_y. The helpers can
// be stacked, as advanced_open() on top of flow_in_scope(), to fill more of the page. Row and list
// models get the window model as their parent, which deletes them with itself.
PricingTargetRow target(const char* rig, const char* state, const char* rental, const char* detail) {
  PricingTargetRow row;
  row.currency = QStringLiteral("BTC");
  row.key = QString::fromLatin1(rig) + QStringLiteral(":BTC");
  row.signed_note = QStringLiteral("Latest signed target: 0.00011 BTC/TH/day");
  row.target_line = QStringLiteral("Pending \u2014 no fresh signed target yet");
  row.check_line = QStringLiteral("Checking now \u2014 updates automatically");
  row.rental_line = QString::fromLatin1(rental);
  row.detail = QString::fromLatin1(detail);
  row.rig_id = QString::fromLatin1(rig);
  row.state = QString::fromLatin1(state);
  return row;
}

// Holds the window model and the window bound to it for one test. The window is opened in SetUp(),
// so a window that fails to load or to show is a fatal failure there, and the test body does not
// run.
class PricingPageWindow : public ::testing::Test {
 public:
  void SetUp() override { open_window(); }

  // A fresh model and window; the old window goes before its model.
  void open_window() {
    loaded_ = LoadedWindow{};
    // Objects given to deleteLater() go only when their DeferredDelete event is delivered; the
    // null receiver means those of every object. This comes before the model is replaced, so that
    // nothing left of the old window outlives the model it was bound to. On the first call there
    // is nothing to delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (model_) retired_.push_back(std::move(model_));  // kept until the fixture ends
    model_ = std::make_unique<WindowModel>();
    loaded_ = load_main_window(*model_);
    ASSERT_NE(loaded_.window, nullptr);
    loaded_.window->show();
    // Geometry and screenshots need a window that is really on screen, and show() alone returns
    // before that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));
  }

  // Goes through the slot's "item" property, so the result is null both when the slot is missing
  // and when it has no page loaded. Tests that have not settled on the Pricing tab cannot count on
  // a page here.
  QQuickItem* page() {
    QQuickItem* slot = find_item(loaded_.window->contentItem(), QStringLiteral("slot Pricing"));
    return slot == nullptr ? nullptr : slot->property("item").value<QQuickItem*>();
  }
  // Waits until the page is settled at `size` (by default the window's own).
  void settle(QSize size = {}) {
    QCoreApplication::processEvents();
    // A default QSize is -1 by -1 and so not valid, which picks the window's present size. After a
    // resize, pass the new size: the window may not have taken it yet, and its old size would then
    // pass as settled. A failed wait ends only this helper; the test goes on with its failure
    // recorded.
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window,
                                                size.isValid() ? size : loaded_.window->size()));
  }

  // Automatic pricing on with three targets and the list open.
  void automatic_pricing_on() {
    model_->shell().set_profile_open(true);
    model_->pricing().set_automatic_pricing_on(true);
    model_->pricing().set_can_stop_automatic(true);
    model_->pricing().set_pricing_status_text(QStringLiteral("Auto On \u00b7 3 targets \u00b7 next check in 4 min"));
    auto* rows = new PricingTargetRowModel(model_.get());
    // One row for each state the page tells apart here. The three counts below are set by hand and
    // have to agree with these rows, one ready, one refreshing and one waiting; patching the rows
    // does not set them in this helper.
    rows->patch_in_place({target("101", "Ready", "", ""),
                          target("102", "Waiting", "Active rental currency: BTC", ""),
                          target("103", "Refreshing automatically", "", "held within the daily cap")});
    model_->pricing().set_pricing_target_rows(rows);
    model_->pricing().set_targets_ready_count(1);
    model_->pricing().set_targets_refreshing_count(1);
    model_->pricing().set_targets_waiting_count(1);
    model_->pricing().set_show_currency_targets(true);
  }
  // The guided flow on its scope step, rig choices and details open.
  void flow_in_scope() {
    model_->shell().set_profile_open(true);
    model_->shell().set_credentials_saved(true);
    model_->pricing().set_pricing_status_text(QStringLiteral("Auto Off \u00b7 choose the rigs to price"));
    model_->preparation().set_pricing_flow_state(QStringLiteral("scope"));
    model_->preparation().set_rig_choice_active(true);
    model_->preparation().set_show_rig_choices(true);
    model_->preparation().set_show_flow_details(true);
    // Counts that go with the cards below: 101 and 102 are chosen, which makes two, and of those
    // only 101 has both of its flags set, which makes one ready.
    model_->rigs().set_selected_rig_count(2);
    model_->rigs().set_eligible_rig_count(1);
    model_->rigs().set_chosen_ready_rig_count(1);
    model_->preparation().set_account_status_text(QStringLiteral("Account verified \u00b7 rigs are being checked."));
    model_->shell().set_account_connection_verified(true);
    auto* cards = new ChosenRigRowModel(model_.get());
    // The last flag is the choice, as the labels below say: true for 101 and 102, false for 103.
    // Cards, labels and pricing lines are three lists matched by position, so a rig added to one
    // needs an entry at the same place in the other two.
    cards->patch_in_place({{"101", true, true}, {"102", false, true}, {"103", true, false}});
    model_->rigs().set_chosen_rig_rows(cards);
    model_->rigs().set_chosen_rig_labels(
        new QStringListModel({"Demo rig one \u00b7 Rig 101 \u00b7 Selected", "Demo rig two \u00b7 Rig 102 \u00b7 Selected",
                              "Demo rig three \u00b7 Rig 103 \u00b7 Not selected"},
                             model_.get()));
    model_->rigs().set_chosen_rig_pricing(
        new QStringListModel({"Auto pricing: Off \u00b7 Configured currencies: BTC",
                              "Auto pricing: Off \u00b7 Configured currencies: \u2014",
                              "Auto pricing: Off \u00b7 Configured currencies: BTC"},
                             model_.get()));
    auto* controllers = new RigControlRowModel(model_.get());
    controllers->patch_in_place({{"4", "101", "This app controls the rig; pricing permission is separate", false, true, true},
                                 {"2", "102", "Ready for control", true, false, false}});
    model_->about().set_rig_control_rows(controllers);
    auto* pending = new PendingControllerOperationModel(model_.get());
    // The pending request is for rig 102, which also has a controller row above, so the page shows
    // both kinds of row for one rig.
    pending->patch_in_place({{"102", "request-7"}});
    model_->history().set_controller_operation_rows(pending);
    model_->rigs().set_observation_verified(true);
    model_->rigs().set_observation_snapshot_line(QStringLiteral("Verified snapshot \u00b7 received 12 seconds ago"));
    model_->rigs().set_verification_guidance(QStringLiteral("One signed listing snapshot covers the chosen rigs."));
  }
  void consent_ready() {
    model_->shell().set_profile_open(true);
    model_->preparation().set_pricing_flow_state(QStringLiteral("preparing"));
    model_->preparation().set_rig_choice_active(true);
    model_->preparation().set_preparation_awaits_names(true);
    model_->preparation().set_guided_evidence_shown(true);
    // One string carries both rigs, a line break between them, unlike the chosen-rig labels, which
    // are a list with an entry for each rig.
    model_->preparation().set_guided_evidence_lines(
        QStringLiteral("Demo rig one \u00b7 Rig 101 \u00b7 SHA256\nDemo rig two \u00b7 Rig 102 \u00b7 Scrypt"));
    model_->preparation().set_signed_names_expiry_text(QStringLiteral("Signed rig names expire in 240 seconds."));
  }
  // Leaves the flow state, the chosen rigs and the target rows alone, so it can follow either of
  // the first two helpers without undoing what they set.
  void advanced_open() {
    model_->shell().set_profile_open(true);
    model_->pricing().set_can_review(true);
    model_->pricing().set_can_apply(true);
    model_->policy().set_can_save_policy(true);
    model_->policy().set_can_save_economics(true);
    model_->pricing().set_review_reference_text(QStringLiteral("candidate-1"));
    model_->pricing().set_show_advanced_pricing(true);
    model_->policy().set_policy_summary_text(
        QStringLiteral("Saved: Balanced \u00b7 BTC \u00b7 rigs 101, 102 \u00b7 $0.5\u2013$2 USD/day"));
    model_->policy().set_policy_enter_rig_ids(true);
    model_->policy().set_policy_rig_ids(QStringLiteral("101, 102"));
    model_->policy().set_policy_bounds_differ(true);
    // Finished text, worked out nowhere in this test. Its numbers agree with each other all the
    // same: 0.0001 to 0.00011 is a rise of 10 percent, and 1105.50 lies between 1 and 1500.
    model_->pricing().set_latest_signed_target_line(
        QStringLiteral("Demo rig one \u00b7 Rig 101 \u00b7 0.0001 \u2192 0.00011 BTC/TH/day (+10.00%) \u00b7 rig \u2248 "
                       "$1105.50 USD/day (bounds $1\u2013$1500 USD/listing day) \u00b7 expires 1766163000 \u00b7 "
                       "within policy"));
    model_->pricing().set_automation_detail_text(QStringLiteral("Review saved. Nothing was sent to MiningRigRentals."));
  }

  // Members are destroyed in reverse order, so loaded_ goes first, then the current model, then
  // the retired ones. Moving loaded_ above the models would leave a window bound to a model that
  // is already gone.
  std::vector<std::unique_ptr<WindowModel>> retired_;
  std::unique_ptr<WindowModel> model_;
  LoadedWindow loaded_;
};

// A card that is rebuilt loses what its item held, such as keyboard focus, so the test compares
// item pointers: the same address before and after means that the row was updated in place.
TEST_F(PricingPageWindow, TargetCardsKeepTheirItemAcrossAnUpdateOfTheirRow) {
  automatic_pricing_on();
  model_->shell().set_selected_tab(QStringLiteral("Pricing"));
  settle();
  ASSERT_NE(page(), nullptr);
  QQuickItem* first = find_item(page(), QStringLiteral("target card"));
  ASSERT_NE(first, nullptr);
  auto* rows = dynamic_cast<PricingTargetRowModel*>(model_->pricing().pricing_target_rows());
  ASSERT_NE(rows, nullptr);
  // A copy with only the state changed, so that a difference on the card can come from nothing
  // else.
  PricingTargetRow changed = rows->rows()[0];
  changed.state = QStringLiteral("Checking");
  rows->set_row(0, changed);
  QCoreApplication::processEvents();
  EXPECT_EQ(find_item(page(), QStringLiteral("target card")), first);
  // Shows that the kept item did take the new data; the pointer check alone would also pass if the
  // update had never reached the card.
  EXPECT_EQ(find_item(first, QStringLiteral("target header"))->property("text").toString(),
            QStringLiteral("Rig 101 \u00b7 BTC \u00b7 Checking"));
}

// A save's snapshot installs new target rows, one at first: the page grows
// back to where the owner was, not to where the short moment pulled it.
TEST_F(PricingPageWindow, ASaveThatRebuildsTheTargetRowsKeepsTheOffset) {
  automatic_pricing_on();
  advanced_open();
  model_->shell().set_selected_tab(QStringLiteral("Pricing"));
  loaded_.window->resize(900, 600);
  settle(QSize(900, 600));
  QQuickItem* scrolled = page();
  const auto* full = dynamic_cast<PricingTargetRowModel*>(model_->pricing().pricing_target_rows());
  ASSERT_NE(full, nullptr);
  // Copied by value before the swap, so that the same three rows can be put back later whatever
  // becomes of the first row model.
  const std::vector<PricingTargetRow> rows = full->rows();
  // Four pixels short of the furthest offset, rounded down to a whole number so that the exact
  // comparisons below hold. With a content height of 1500.6 and a page height of 560, the limit
  // 940.6 becomes 940 and the result 936.
  const double end = std::floor(scrolled->property("contentHeight").toDouble() - scrolled->height()) - 4;
  ASSERT_GT(end, 200);
  scrolled->setProperty("contentY", end);
  settle();

  auto* first = new PricingTargetRowModel(model_.get());
  first->patch_in_place({rows[0]});
  model_->pricing().set_pricing_target_rows(first);
  model_->pricing().set_show_advanced_pricing(false);  // the panels below go for the moment too
  settle();
  // Proves that the short page really pulled the offset up. Without this the checks below could
  // pass on a page that had never moved.
  ASSERT_LT(scrolled->property("contentY").toDouble(), end);
  auto* again = new PricingTargetRowModel(model_.get());
  again->patch_in_place(rows);
  model_->pricing().set_pricing_target_rows(again);
  model_->pricing().set_show_advanced_pricing(true);
  settle();
  EXPECT_EQ(scrolled->property("contentY").toDouble(), end);
  // The model keeps the offset with the opposite sign: a contentY of 936 is stored as -936.
  EXPECT_EQ(model_->pricing().pricing_scroll_y(), -end);

  // And a tab switch comes back to it.
  model_->shell().set_selected_tab(QStringLiteral("Help"));
  settle();
  model_->shell().set_selected_tab(QStringLiteral("Pricing"));
  settle();
  // Asks page() again instead of using the earlier pointer, since a tab switch may replace the
  // loaded item.
  EXPECT_EQ(page()->property("contentY").toDouble(), end);
}

TEST_F(PricingPageWindow, AssistiveTechnologyFindsTheGroupsAndNamedButtons) {
  flow_in_scope();
  advanced_open();
  model_->shell().set_selected_tab(QStringLiteral("Pricing"));
  settle();
  std::vector<QString> groups;
  int unnamed_buttons = 0;
  int switches = 0;
  // Goes over the accessible tree and not the items, so it sees the roles and names a screen
  // reader would get. Groups are gathered by name for the search below; the other two roles are
  // only counted.
  walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
    if (node->role() == QAccessible::Grouping) groups.push_back(node->text(QAccessible::Name));
    if (node->role() == QAccessible::Button && node->text(QAccessible::Name).isEmpty()) ++unnamed_buttons;
    if (node->role() == QAccessible::CheckBox) ++switches;
  });
  EXPECT_EQ(unnamed_buttons, 0);
  EXPECT_GE(switches, 3);  // the rig cards and the form's switches read as check boxes
  for (const char* name : {"Automatic pricing \u00b7 Off", "Advanced USD/day policy controls",
                           "Advanced owner economics for each rig",
                           "Advanced manual Review, Apply and Auto stop"}) {
    // The names hold a middle dot, which takes two bytes in UTF-8, so fromLatin1 would turn it
    // into two characters and the search would fail.
    EXPECT_NE(std::find(groups.begin(), groups.end(), QString::fromUtf8(name)), groups.end()) << name;
  }
}

TEST_F(PricingPageWindow, OnlyAPendingRequestOfTheSignedInAccountCanBeChecked) {
  flow_in_scope();
  model_->shell().set_selected_tab(QStringLiteral("Pricing"));
  SharedStatus shared;
  // Two saved requests that differ in their account, so that enabling by account can be told apart
  // from enabling them all.
  shared.saved_controller_operations = {{"102", "request-7", "3", "acct-1"}, {"103", "request-8", "3", "acct-2"}};
  // Takes shared by reference, so each call rebuilds the rows from whatever the test has changed
  // since the last one. The result has one entry per button in the order found, and the
  // comparisons therefore also fix the number of buttons at two.
  const auto buttons_enabled = [&] {
    apply_controller_rows(*model_, shared);
    settle();
    std::vector<QQuickItem*> buttons;
    bw::testing::find_all(page(), QStringLiteral("check pending"), buttons);
    std::vector<bool> enabled;
    for (QQuickItem* button : buttons) enabled.push_back(button->property("enabled").toBool());
    return enabled;
  };
  EXPECT_EQ(buttons_enabled(), (std::vector<bool>{false, false})) << "no session yet";
  shared.account_session = true;
  shared.account_label = "acct-1";
  EXPECT_EQ(buttons_enabled(), (std::vector<bool>{true, false}));
  shared.account_session = false;  // signed out again
  // The label is still acct-1 here, so this shows that a matching label without a session is not
  // enough.
  EXPECT_EQ(buttons_enabled(), (std::vector<bool>{false, false}));
}

TEST_F(PricingPageWindow, PagesMatchTheirGoldenScreenshots) {
  struct Case {
    const char* name;
    int width, height;
    bool compact;
    std::function<void(PricingPageWindow&)> prepare;
    // How far down the page is scrolled, in pixels and counted as positive.
    double scroll;
  };
  const Case cases[] = {
      {"pricing-start", 1100, 750, false, [](PricingPageWindow&) {}, 0},
      {"pricing-auto-on", 1100, 750, false, [](PricingPageWindow& t) { t.automatic_pricing_on(); }, 0},
      {"pricing-flow-scope", 1100, 750, false, [](PricingPageWindow& t) { t.flow_in_scope(); }, 0},
      // The same flow further down: controller rows, the pending request and the snapshot line.
      {"pricing-flow-steps", 1100, 750, false, [](PricingPageWindow& t) { t.flow_in_scope(); }, 430},
      {"pricing-consent", 1100, 750, false, [](PricingPageWindow& t) { t.consent_ready(); }, 0},
      {"pricing-advanced", 1100, 750, false, [](PricingPageWindow& t) { t.advanced_open(); }, 260},
      {"pricing-compact", 880, 750, true, [](PricingPageWindow& t) { t.automatic_pricing_on(); }, 0},
  };
  for (const Case& c : cases) {
    // Each state from a fresh window, so that no earlier case leaks into it.
    TearDown();
    model_->~WindowModel();
    new (model_.get()) WindowModel();
    SetUp();
    // Set for each case, also when false, and before prepare() runs, so that the helpers fill a
    // window already in the right layout.
    model_->shell().set_compact_layout(c.compact);
    model_->shell().set_status_text(QStringLiteral("Profile ready"));
    c.prepare(*this);
    // Negated because the model stores the offset that way: 430 goes in as -430. It is set before
    // the tab is selected, so that the page opens at this offset.
    model_->pricing().set_pricing_scroll_y(-c.scroll);
    model_->shell().set_selected_tab(QStringLiteral("Pricing"));
    loaded_.window->resize(c.width, c.height);
    settle(QSize(c.width, c.height));
    // A mismatch is recorded under the case's name and the loop goes on, so one run reports every
    // picture that differs.
    EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_WIDGET_GOLDEN_DIR, c.name));
  }
}

}  // namespace
}  // namespace bw
