// The Overview and Settings pages inside the real window: the rig rows as
// the builders write them, the credential fields with a planted secret
// (masked and revealed) that no accessible node may hold, and the pages'
// golden screenshots (UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "desktop/startup/window_loader.h"
#include "desktop/view_models/advanced_rig_rows.h"
#include "desktop/view_models/extension_review_fields.h"
#include "desktop/view_models/live_rig_fields.h"
#include "desktop/view_models/rig_rows.h"
#include "desktop/window_model.h"
#include "../accessible_walk.h"
#include "../golden_pixels.h"
#include "../item_lookup.h"
#include "../settled_window.h"
#include "../window_fixture.h"

namespace bw {
namespace {

using bw::testing::find_all;
using bw::testing::find_item;
using bw::testing::holds;
using bw::testing::walk;

// Worker snapshot, shared status and rig selection are filled as plain data, turned into rows by
// the builders, and read back from the loaded Overview, Rentals and Settings pages. The fixture
// keeps these three inputs as members, so a test can change one and build again to see what the
// page does with the difference. apply_rigs lays down the two rigs, and apply_advanced opens rig
// 7's detail on top of them for the screenshots. Builders and setters change the model, and the
// events processed afterwards let the page catch up before it is inspected. The Settings test
// works differently: it writes the secret straight into the input fields and searches the
// accessible tree for it.
const QString kPlantedSettingsSecret = QStringLiteral("PLANTED-secret-51c0ffee77");

// An eligible rig's scope runs until the largest 64-bit value, so it outlasts the times 1000 and
// 1001 the tests build with. A rig that is not eligible gets 0 as its end along with the cleared
// flag.
RigControlReadiness controlled(std::string rig_id, bool eligible) {
  RigControlReadiness r;
  r.rig_id = std::move(rig_id);
  r.scope_ready = eligible;
  r.scope_ready_until = eligible ? ~std::uint64_t{0} : 0;  // never runs out here
  return r;
}

// Rigs made here differ in id, name and algorithm alone, so differences between their cards come
// from those or from readiness and selection. The name may be empty; such a rig is shown by its
// id, as 42 is.
KnownRig known(std::string id, std::string name, std::string algorithm) {
  KnownRig rig{std::move(id), std::move(name), std::move(algorithm)};
  rig.status = "available";
  rig.listed = true;
  rig.online = true;
  rig.advertised = HashrateReading{"100", "TH", "", false};
  rig.prices = {{"BTC", "0.00012", "TH/day"}};
  rig.minimum_hours = "3";
  rig.maximum_hours = "24";
  return rig;
}

class OverviewSettingsPages : public bw::testing::ShownWindow {
 protected:
  // Two owned rigs, 7 eligible and selected, 42 neither.
  void apply_rigs() {
    snapshot_.known_rigs.account = "owner-77";
    snapshot_.known_rigs.label = "Owned rigs loaded from MiningRigRentals.";
    snapshot_.known_rigs.rigs = {known("7", "North A", "sha256"), known("42", "", "scrypt")};
    shared_.account_session = true;  // the owner is signed in, as the rigs' control says
    shared_.rig_control_readiness = {controlled("7", true), controlled("42", false)};
    shared_.observation_message = "Verify your rigs and acquire control to read current listing prices and rental status.";
    // Rig 7 is the selected one and also the eligible one. That gives one switch that is checked
    // and one that is disabled.
    selection_.rig_ids = {"7"};
    build_rig_rows(model_, snapshot_, shared_, selection_, 1000);
    build_live_rig_fields(model_, snapshot_.known_rigs, RatesReading{});
    model_.rigs().set_verification_guidance(QString::fromStdString(shared_.observation_message));
    QCoreApplication::processEvents();
  }

  // Rig 7's advanced detail open with a verified observation, the delivery
  // chart with a sample selected and a prepared extension review.
  void apply_advanced() {
    RigDetail d;
    d.rig_id = "7";
    d.name = "North A";
    d.summary = "Rented \u00b7 Online \u00b7 sha256 \u00b7 eu-north";
    d.advertised = "Advertised: 100 TH/s";
    d.price_lines = "0.00012 BTC/TH/day";
    d.rental_terms = "3\u201324 hours \u00b7 extensions on";
    d.listing = "Listing: 7 \u00b7 Availability: rented \u00b7 online \u00b7 rented \u00b7 Algorithm: sha256";
    d.last_5min = "101.2 TH /s";
    d.last_15min = "99.8 TH /s";
    d.last_30min = "Not reported";
    d.current_rental = "Rental 9 \u00b7 ends Dec 19, 2026 6:00 PM local";
    d.extension_note = "The active rental is bound exactly; an extension review may be prepared.";
    d.delivery_points = {{"a", "98 TH/s", "15:00", 0, 400}, {"b", "101 TH/s", "16:30", 250, 700},
                         {"c", "100 TH/s", "18:00", 500, 600}};
    d.exact_rental_bound = true;
    build_advanced_rig_rows(model_, {d}, RatesReading{});
    shared_.observation_fresh = true;
    // This is 4 less than the 1000 given to build_rig_rows, which agrees with the "4 seconds ago"
    // set below. That line is fixed text, so change both together.
    shared_.observed_from = 996;
    // The review names rig 7 and rental 9, the same rig and rental as the detail built above.
    shared_.extension_review = ExtensionReview{"review-1", "7", "9",
                                               "Prepared signed review \u00b7 rig 7 \u00b7 rental 9 \u00b7 add 1h 0m \u00b7 expires 18:30",
                                               0, 60};
    // Reads the review from shared_, so the fields above must be filled before this call.
    apply_extension_review(model_.rigs(), shared_);
    // From here on values are set directly on the model. They come after the builders so that they
    // stand whatever the builders wrote.
    model_.rigs().set_observation_verified(true);
    model_.rigs().set_observation_snapshot_line(QStringLiteral("Verified snapshot \u00b7 received 4 seconds ago"));
    model_.rigs().set_advanced_details_rig(QStringLiteral("7"));
    model_.rigs().set_advanced_details_open(true);
    // Must be the key of one of the delivery points above; "b" is the sample of 101 TH/s at 16:30.
    model_.rigs().set_delivery_selected_sample_key(QStringLiteral("b"));
    model_.rigs().set_extension_review_ready(true);
    model_.rigs().set_advanced_fields_expanded(false);  // so the chart and the review fit the shot
    QCoreApplication::processEvents();
  }

  // The review form sits below the chart inside the advanced list, which
  // scrolls on its own: bring the form's top into the list's view.
  void scroll_review_into_view() {
    QQuickItem* list = find_item(page("Overview"), QStringLiteral("advanced rig list"));
    QQuickItem* form = find_item(page("Overview"), QStringLiteral("review slot"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(form, nullptr);
    auto* content = list->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    // Measured inside the list's content, which moves with the scrolling, so the result does not
    // depend on where the list stands now. The 8 leaves a small gap above the form.
    const qreal top = form->mapToItem(content, QPointF(0, 0)).y() - 8;
    const qreal end = list->property("contentHeight").toReal() - list->height();
    // Holds the offset between the list's start and its end. With the form at 500, a content
    // height of 900 and a list 500 high, top is 492 and end is 400, so the list goes to 400.
    // Content shorter than the list makes end negative, and the outer max turns that into 0.
    list->setProperty("contentY", std::max<qreal>(0, std::min(top, end)));
    QCoreApplication::processEvents();
  }

  WorkerSnapshot snapshot_ = empty_worker_snapshot();
  SharedStatus shared_;
  RigSelection selection_;
};

TEST_F(OverviewSettingsPages, TheRigCardsFollowTheBuiltRows) {
  // The page is up before any rig exists, so the cards appear through the model's update and not
  // through the page being created.
  show("Overview");
  QQuickItem* overview = page("Overview");
  ASSERT_NE(overview, nullptr);
  apply_rigs();
  std::vector<QQuickItem*> switches;
  find_all(overview, QStringLiteral("rig switch"), switches);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0]->property("text").toString(),
            QStringLiteral("North A \u00b7 Rig 7 \u00b7 Selected \u00b7 ready for snapshot"));
  EXPECT_TRUE(switches[0]->property("checked").toBool());
  EXPECT_FALSE(switches[1]->isEnabled()) << "not eligible, not selected";
  // The guarded pointer becomes null if the card is destroyed. The later comparison therefore
  // fails on a rebuilt card, even one placed at the same address.
  QPointer<QQuickItem> first = switches[0];

  // The owner deselects 7: the same rigs, so the card stays and shows it.
  selection_.rig_ids.clear();
  build_rig_rows(model_, snapshot_, shared_, selection_, 1001);
  QCoreApplication::processEvents();
  switches.clear();
  find_all(overview, QStringLiteral("rig switch"), switches);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0], first.data());
  EXPECT_FALSE(switches[0]->property("checked").toBool());
  std::vector<QQuickItem*> live;
  // Deselecting a rig does not take away its live card, so both are still there.
  find_all(overview, QStringLiteral("live title"), live);
  EXPECT_EQ(live.size(), 2u);
}

// One rig is named one way on every screen that names it: its name, then
// "Rig" and its id; a rig without a name is "Rig" and its id.
TEST_F(OverviewSettingsPages, EveryScreenNamesARigTheSameWay) {
  snapshot_.known_rigs.account = "owner-77";
  // A rig the marketplace names after its id ("Rig 101") is not named twice.
  snapshot_.known_rigs.rigs = {known("7", "North A", "sha256"), known("42", "", "scrypt"),
                               known("101", "Rig 101", "sha256")};
  // Rig 101 has no readiness entry and nothing is selected in this test. It must still get a
  // switch, which reads "Not selected".
  shared_.rig_control_readiness = {controlled("7", true), controlled("42", false)};
  build_rig_rows(model_, snapshot_, shared_, selection_, 1000);
  build_live_rig_fields(model_, snapshot_.known_rigs, RatesReading{});
  // Rig 7 alone gets a detail, which is why a single advanced header is expected further down.
  RigDetail detail;
  detail.rig_id = "7";
  detail.name = "North A";
  build_advanced_rig_rows(model_, {detail}, RatesReading{});
  QCoreApplication::processEvents();
  // Clicks with a real mouse event at the button's centre in window coordinates. An ASSERT in here
  // leaves just the lambda and not the test, so each page is checked for null after its click.
  const auto click_tab = [&](const char* tab) {
    QQuickItem* button = find_item(loaded_.window->contentItem(), QStringLiteral("tab ") + QString::fromLatin1(tab));
    ASSERT_NE(button, nullptr) << tab;
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
  };
  const auto texts = [](QQuickItem* within, const char* name) {
    std::vector<QQuickItem*> found;
    find_all(within, QString::fromLatin1(name), found);
    QStringList out;
    for (QQuickItem* item : found) out << item->property("text").toString();
    return out;
  };
  const QString named = QStringLiteral("North A \u00b7 Rig 7");

  click_tab("Overview");
  QQuickItem* overview = page("Overview");
  ASSERT_NE(overview, nullptr);
  const QStringList live = texts(overview, "live title");
  EXPECT_EQ(live, (QStringList{named + QStringLiteral(" \u00b7 sha256"), QStringLiteral("Rig 42 \u00b7 scrypt"),
                               QStringLiteral("Rig 101 \u00b7 sha256")}));
  EXPECT_EQ(texts(overview, "advanced header"), QStringList{named});
  const QStringList switches = texts(overview, "rig switch");
  ASSERT_EQ(switches.size(), 3);
  EXPECT_TRUE(switches[0].startsWith(named + QStringLiteral(" \u00b7 "))) << switches[0].toStdString();
  EXPECT_TRUE(switches[1].startsWith(QStringLiteral("Rig 42 \u00b7 "))) << switches[1].toStdString();
  EXPECT_TRUE(switches[2].startsWith(QStringLiteral("Rig 101 \u00b7 Not selected"))) << switches[2].toStdString();

  click_tab("Rentals");
  QQuickItem* rentals = page("Rentals");
  ASSERT_NE(rentals, nullptr);
  QStringList shown;
  std::vector<QQuickItem*> rows;
  find_all(rentals, QStringLiteral("idle rig row"), rows);
  // The lookup can also return rows that are not visible, so those are left out before the names
  // are compared.
  for (QQuickItem* row : rows)
    if (row->isVisible()) shown << find_item(row, QStringLiteral("rental rig"))->property("text").toString();
  EXPECT_EQ(shown, (QStringList{named, QStringLiteral("Rig 42"), QStringLiteral("Rig 101")}));
}

// A screen reader tells the rig buttons of the Overview apart: each of the
// per-rig detail buttons names its rig, open or not, chosen or not, and no
// two buttons of the page read alike.
TEST_F(OverviewSettingsPages, EachRigsDetailButtonsNameTheirRig) {
  show("Overview");
  ASSERT_NE(page("Overview"), nullptr);
  apply_rigs();
  // Collects the names afresh on each call, because they change with what is open. The walk covers
  // the whole window, so a detail button must also differ from the tabs and any other visible
  // button.
  const auto buttons = [&] {
    QStringList names;
    walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      if (node->role() == QAccessible::Button && !node->state().invisible) names << node->text(QAccessible::Name);
    });
    return names;
  };
  struct Case {
    const char* live_open;  // the rig whose live details are open, or none
    const char* detail;     // the rig whose detail is selected, or none
    QStringList expected;
  };
  // The second case opens live details on 42 and selects the detail of 7, so each rig has one
  // button with a changed name and one without. A name tied to the wrong rig would show up.
  const Case cases[] = {
      {"",
       "",
       {QStringLiteral("Live details for rig 7"), QStringLiteral("Live details for rig 42"),
        QStringLiteral("Rig details for rig 7"), QStringLiteral("Rig details for rig 42")}},
      {"42",
       "7",
       {QStringLiteral("Live details for rig 7"), QStringLiteral("Hide live details for rig 42"),
        QStringLiteral("Selected detail for rig 7"), QStringLiteral("Rig details for rig 42")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("live ") + c.live_open + ", detail " + c.detail);
    model_.rigs().set_live_details_rig(QString::fromLatin1(c.live_open));
    // The flag follows from the id: "42" does not begin with the terminator, so the details open.
    // Id and flag are both set on each pass, so a case does not inherit the one before.
    model_.rigs().set_live_details_open(*c.live_open != '\0');
    model_.rigs().set_advanced_details_rig(QString::fromLatin1(c.detail));
    model_.rigs().set_advanced_details_open(*c.detail != '\0');
    QCoreApplication::processEvents();
    const QStringList names = buttons();
    for (const QString& name : c.expected) EXPECT_EQ(names.count(name), 1) << name.toStdString();
    QStringList repeated;
    // Gathers each repeated name once for the failure message: A, B, A gives just A.
    for (const QString& name : names) {
      if (names.count(name) > 1 && !repeated.contains(name)) repeated << name;
    }
    EXPECT_TRUE(repeated.isEmpty()) << repeated.join(QStringLiteral(", ")).toStdString();
  }
}

TEST_F(OverviewSettingsPages, NoNodeHoldsThePlantedSecretMaskedOrRevealed) {
  model_.shell().set_profile_open(true);
  show("Settings");
  QQuickItem* settings = page("Settings");
  ASSERT_NE(settings, nullptr);
  for (const char* field : {"api key", "api secret"}) {
    QQuickItem* item = find_item(settings, QString::fromLatin1(field));
    ASSERT_NE(item, nullptr);
    item->setProperty("text", kPlantedSettingsSecret);
  }
  // The same planted text is walked first masked and then revealed, so revealing a field must not
  // put it into the tree either.
  for (const bool revealed : {false, true}) {
    for (const char* field : {"api key", "api secret"}) {
      QQuickItem* item = find_item(settings, QString::fromLatin1(field));
      ASSERT_NE(item, nullptr);
      item->setProperty("revealed", revealed);
    }
    QCoreApplication::processEvents();
    int buttons = 0;
    walk(QAccessible::queryAccessibleInterface(loaded_.window), [&](QAccessibleInterface* node) {
      // Checked on each node the walk reaches, before the role filter, so labels and text fields
      // are covered as well as buttons.
      EXPECT_FALSE(holds(node, kPlantedSettingsSecret)) << (revealed ? "revealed" : "masked");
      if (node->role() != QAccessible::Button) return;
      ++buttons;
      EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
    });
    // Counts buttons across the whole window, without leaving out invisible ones, and must match
    // in both passes. Adding or removing a button on this page or in the window's frame means
    // changing this number.
    EXPECT_EQ(buttons, 16);
  }
}

TEST_F(OverviewSettingsPages, PagesMatchTheirGoldenScreenshots) {
  struct Case {
    const char* name;
    int width, height;
    bool compact;
    const char* tab;
    bool profile;
    const char* section;
    bool advanced = false;
    int scroll = 0;  // page offset, 0 or negative
    bool review_in_view = false;  // the advanced list scrolled to the review form
  };
  // Order matters, because nothing clears the rigs or closes the advanced detail between cases.
  // The start picture without a profile comes before the first apply_rigs, and the two advanced
  // cases come last; a plain Overview case added after them would find the detail still open.
  const Case cases[] = {
      {"overview-start", 1100, 750, false, "Overview", false, ""},
      {"overview-rigs", 1100, 1000, false, "Overview", true, ""},
      {"overview-compact", 880, 750, true, "Overview", true, ""},
      {"settings-credentials-saved", 1100, 750, false, "Settings", true, "API"},
      {"settings-profile", 1100, 750, false, "Settings", true, "Profile"},
      {"overview-advanced-review", 1100, 1000, false, "Overview", true, "", true, -760},
      {"overview-advanced-review-form", 1100, 1000, false, "Overview", true, "", true, -940, true},
  };
  for (const Case& c : cases) {
    model_.shell().set_compact_layout(c.compact);
    model_.shell().set_profile_open(c.profile);
    model_.shell().set_credentials_saved(c.profile);
    // An open profile names its installation, which the API section shows
    // above Sign in.
    model_.settings().set_installation_id(c.profile ? QStringLiteral("0123456789abcdef0123456789abcdef") : QString());
    model_.settings().set_worker_started(true);
    model_.shell().set_profile_revision_text(c.profile ? QStringLiteral("17") : QStringLiteral("\u2014"));
    model_.shell().set_display_currency(QStringLiteral("EUR"));
    model_.settings().set_data_folder_text(QStringLiteral("/opt/brackenway/data"));
    model_.settings().set_exchange_rate_status(
        QStringLiteral("Display exchange rates unavailable; retrying automatically."));
    if (c.profile) apply_rigs();
    if (c.advanced) apply_advanced();
    // Set on each pass, 0 included, so that an offset such as -760 does not remain for the next
    // picture.
    model_.rigs().set_overview_scroll_y(c.scroll);
    // A case with no section leaves the Settings page's section as it stands, which the Overview
    // cases can do.
    if (c.section[0] != '\0') model_.settings().set_settings_section(QString::fromLatin1(c.section));
    model_.shell().set_status_text(QStringLiteral("Profile ready"));
    show(c.tab);
    loaded_.window->resize(c.width, c.height);
    ASSERT_TRUE(bw::testing::wait_until_settled(loaded_.window, QSize(c.width, c.height))) << c.name;
    // Runs after the window has settled, because it computes the offset from the list's height and
    // content height, and both depend on the final layout.
    if (c.review_in_view) scroll_review_into_view();
    EXPECT_TRUE(bw::testing::matches_golden(loaded_.window->grabWindow(), BW_WIDGET_GOLDEN_DIR, c.name));
  }
}

}  // namespace
}  // namespace bw
