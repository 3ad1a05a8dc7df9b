// The demonstration's road through the real window, under Xvfb on the xcb
// platform: the demo's fakes in this process, the production worker parts
// pointed at them the way a demo build's start-up points them, and the
// owner's clicks and typing on the window's own items. From a fresh
// installation through sign-in, the public market and a saved policy to
// Review's hold, the guided preparation's rig verification and the rigs'
// controller leases taken and released from About; then Review, Apply
// and History on the preparation's signed listing, the rig's six-hour
// chart, and the guided Turn On. The worker runs on the road's own time,
// which moves only when the test lets it, so the waits the product asks
// for cost no real time.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/storage/storage_admission.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/service_key.h"
#include "app/worker/sign_in_command.h"
#include "app/worker/worker_facade.h"
#include "client/settings/client_settings.h"
#include "desktop/startup/account_endpoints.h"
#include "desktop/startup/demo_settings.h"
#include "desktop/startup/window_loader.h"
#include "desktop/startup/worker_start.h"
#include "desktop/window_model.h"
#include "desktop/workspace/event_pump.h"
#include "testing/demo_server/demo_fakes.h"
#include "../fresh_installation.h"
#include "../item_lookup.h"
#include "road_time.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QTest>

namespace bw {
namespace {

using testing::find_item;

// The service's 5 % target (0.000105) cut to the policy form's 2 % per-change
// cap on the listed 0.0001: what Review signs and Apply writes.
constexpr const char* kCappedPrice = "0.000102";

class DemoRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_.emplace(time_.unix_seconds(), installation_.profile_folder());
    // The demo build's own road from the settings document to the endpoints.
    auto demo = parse_demo_settings(fakes_->settings().dump());
    ASSERT_TRUE(demo.ok()) << demo.error();
    ClientSettings settings = default_client_settings();
    auto resolve = apply_demo_settings(demo.value(), testing::kDemoServiceKeyBase64, settings);
    ASSERT_TRUE(resolve.ok()) << resolve.error();
    endpoints_ = account_endpoints(settings, resolve.value());
    // The worker and its account services run on the road's time.
    endpoints_.clocks = time_.account_clocks();

    loaded_ = load_main_window(model_);
    ASSERT_NE(loaded_.window, nullptr);
    loaded_.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));

    auto admission = admit_app_storage(std::nullopt, installation_.services());
    ASSERT_TRUE(admission.ok());
    const auto failed = start_profile_worker(model_, workspace_, std::move(admission.value()),
                                             installation_.services(), installation_.root.path() + "/keys",
                                             build_service_key_set(testing::kDemoServiceKeyBase64).value(),
                                             handler_settings_, endpoints_);
    ASSERT_FALSE(failed.has_value()) << *failed;
  }

  void TearDown() override {
    if (auto handle = workspace_.worker.take()) {
      EXPECT_TRUE(close_profile_worker(*handle));
    }
    loaded_.engine.reset();
  }

  // The window's event loop and the event pump, as the program runs them,
  // with the fake service's clock kept at the road's time, until `done` or
  // the deadline (of real time). With `let_time_pass` every wait the idle
  // worker begins lasts `step` of the road's time, so the waits the product
  // asks for pass without waiting them out.
  bool pump_until(const std::function<bool()>& done, int seconds = 10, bool let_time_pass = false,
                  std::chrono::milliseconds step = std::chrono::seconds(1)) {
    const QPointer<WindowModel> window(&model_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint64_t waits = time_.waits();
    while (std::chrono::steady_clock::now() < deadline) {
      if (let_time_pass && time_.waits() != waits) {
        time_.advance(step);
        waits = time_.waits();
      }
      fakes_->clock().set(time_.unix_seconds());
      pump_worker_events(window, {{1280, 1}, {}, [](std::uint64_t) { return std::string(); }}, workspace_);
      if (done()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }
  bool pump_until_status(std::string_view text, int seconds = 10) {
    return pump_until([&] { return model_.status_text().startsWith(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); },
                      seconds);
  }
  bool pump_until_idle() {
    return pump_until([&] { return !model_.worker_busy(); });
  }

  QQuickItem* item(const QString& name) { return find_item(loaded_.window->contentItem(), name); }
  void show(const char* tab) {
    click(QStringLiteral("tab ") + QString::fromLatin1(tab));
    ASSERT_EQ(model_.selected_tab(), QString::fromLatin1(tab));
  }
  // The named item, once it is shown, enabled and laid out.
  QQuickItem* ready_item(const QString& name) {
    QQuickItem* target = nullptr;
    pump_until([&] {
      target = item(name);
      return target != nullptr && target->isVisible() && target->isEnabled() && target->width() > 0;
    });
    return target != nullptr && target->isEnabled() ? target : nullptr;
  }
  // A real click in the middle of the named item once it is clickable.
  void click(const QString& name) {
    QQuickItem* target = ready_item(name);
    ASSERT_NE(target, nullptr) << name.toStdString() << " never became clickable; status: " << status();
    click_item(target);
  }
  // A real click in the middle of `target` when it lies inside the window,
  // and its accessible press when the page has it scrolled away.
  void click_item(QQuickItem* target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    if (loaded_.window->contentItem()->contains(centre)) {
      QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
      return;
    }
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(target);
    QAccessibleActionInterface* actions = node == nullptr ? nullptr : node->actionInterface();
    ASSERT_NE(actions, nullptr) << target->objectName().toStdString();
    if (actions != nullptr) actions->doAction(QAccessibleActionInterface::pressAction());
  }
  // Focuses the text field inside the named entry and types `text`.
  void type_into(const QString& entry, const std::string& text) {
    QQuickItem* outer = ready_item(entry);
    ASSERT_NE(outer, nullptr) << entry.toStdString() << "; status: " << status();
    QQuickItem* field = find_item(outer, QStringLiteral("input"));
    ASSERT_NE(field, nullptr) << entry.toStdString();
    field->forceActiveFocus();
    for (const char c : text) QTest::keyClick(loaded_.window, c);
  }
  std::string status() const { return model_.status_text().toStdString(); }

  // A fresh installation's profile, the demo account's key and secret
  // saved in Settings, Sign in approved by the demo service and checked in,
  // and the owned rigs read on Overview.
  void sign_in_and_read_rigs() {
    ASSERT_TRUE(pump_until_status(dispatch_texts::kCreated)) << status();
    show("Settings");
    type_into(QStringLiteral("api key"), fakes_->mrr.account().api_key);
    type_into(QStringLiteral("api secret"), fakes_->mrr.account().api_secret);
    click(QStringLiteral("save credentials"));
    ASSERT_TRUE(pump_until([&] { return model_.credentials_saved() && !model_.worker_busy(); })) << status();

    // The demo's service approves this profile's installation; the next
    // tick checks the new session in.
    ASSERT_FALSE(model_.installation_id().isEmpty());
    click(QStringLiteral("sign in"));
    ASSERT_TRUE(pump_until_status(kSignedInText)) << status();
    EXPECT_EQ(fakes_->sign_ins.accepted(), 1u);
    ASSERT_TRUE(pump_until([&] { return fakes_->checkins.checkins() >= 1; }, 15)) << status();

    // The refresh waits out the marketplace's pacing after the credentials'
    // own validation read (a product rule on real time).
    show("Overview");
    click(QStringLiteral("refresh owned rigs"));
    ASSERT_TRUE(pump_until_idle()) << status();
    auto* live_rows = qobject_cast<QAbstractItemModel*>(model_.live_rig_rows());
    ASSERT_NE(live_rows, nullptr);
    EXPECT_EQ(live_rows->rowCount(), 2);
  }

  // A USD/day policy for `rig`, typed into the Pricing page's advanced form
  // and saved on the profile.
  void save_policy(const char* rig) {
    show("Pricing");
    click(QStringLiteral("advanced toggle"));
    click(QStringLiteral("numeric rig ids toggle"));
    type_into(QStringLiteral("numeric rig ids"), rig);
    type_into(QStringLiteral("minimum usd"), "1");
    type_into(QStringLiteral("maximum usd"), "50");
    click(QStringLiteral("save policy"));
    ASSERT_TRUE(pump_until_status("Pricing policy controls were saved locally.")) << status();
  }

  // The guided flow's "Use every known rig" prepares every known rig (and,
  // once they are ready, saves them as the scope and turns automatic
  // pricing on). Verifying them waits out
  // the marketplace's send pacing after the owner reads: a product rule,
  // waited here on the road's time. The owner confirms the exact signed
  // names; the preparation's next step takes the first rig's controller
  // lease at the demo service.
  // With `turn_on` the owner presses the Pricing page's "Turn On Balanced"
  // instead: it prepares every known rig the same way, and neither takes a
  // lease nor turns pricing on before the owner confirmed the names.
  void verify_and_confirm_rig_names(bool turn_on = false) {
    if (turn_on) {
      click(QStringLiteral("turn on Balanced"));
    } else {
      model_.set_rig_choice_active(true);
      click(QStringLiteral("use every known rig"));
    }
    const auto before_verification = time_.moved();
    ASSERT_TRUE(pump_until([&] { return model_.guided_evidence_shown(); }, 15, true)) << status();
    EXPECT_GE(time_.moved() - before_verification, std::chrono::seconds(30));
    EXPECT_EQ(model_.guided_evidence_lines().toStdString(),
              "Rig 101 \u00b7 Rig 101 \u00b7 sha256\nRig 102 \u00b7 Demo rig two \u00b7 sha256");
    EXPECT_TRUE(model_.account_connection_verified());

    EXPECT_EQ(calls("controller_acquire", testing::kDemoRentedRig), 0u);
    EXPECT_EQ(calls("controller_acquire", testing::kDemoSecondRig), 0u);
    EXPECT_FALSE(model_.automatic_pricing_on());
    click(QStringLiteral("consent switch"));
    click(QStringLiteral("confirm consent"));
    ASSERT_TRUE(pump_until([&] { return calls("controller_acquire", testing::kDemoRentedRig) == 1 && !model_.worker_busy(); }))
        << status();
    const auto held = fakes_->controllers.rig(testing::kDemoRentedRig);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(held->holder_installation.has_value());
    EXPECT_EQ(held->generation, testing::kDemoControllerGeneration + 1);
  }

  std::string operations() const {
    std::string out;
    for (const auto& entry : fakes_->service.log()) {
      if (entry.operation == "heartbeat") continue;
      out += entry.operation + ":" + std::to_string(entry.status) + (entry.rejection.empty() ? "" : "(" + entry.rejection + ")") + " ";
    }
    return out;
  }
  // Exactly one listing write reached the demo MRR, at the candidate.
  void expect_one_write_at_the_candidate() {
    const auto written = fakes_->listing_writes();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written.front().body.find(std::string("\"") + kCappedPrice + "\""), std::string::npos)
        << written.front().body;
  }
  // The first record row of a History section (an object name) with this
  // title and status, once the refresh has listed it.
  QQuickItem* history_row(const QString& section, const QString& title, const QString& state) {
    QQuickItem* found = nullptr;
    pump_until([&] {
      std::vector<QQuickItem*> records;
      if (QQuickItem* list = item(section)) testing::find_all(list, QStringLiteral("record row"), records);
      const auto row = std::find_if(records.begin(), records.end(), [&](QQuickItem* r) {
        return r->property("title").toString() == title && r->property("status").toString() == state;
      });
      found = row == records.end() ? nullptr : *row;
      return found != nullptr && !model_.worker_busy();
    }, 20, true);
    return found;
  }

  // History's applied price change, which must name `rig`.
  QQuickItem* applied_price_change(const char* rig) {
    QQuickItem* row =
        history_row(QStringLiteral("price changes"), QStringLiteral("Price change"), QStringLiteral("Applied"));
    if (row == nullptr) return nullptr;
    EXPECT_TRUE(row->property("rig").toString().endsWith(QStringLiteral("Rig ") + QString::fromLatin1(rig)))
        << row->property("rig").toString().toStdString();
    return row;
  }

  // How many of the demo service's accepted `name` calls were for `rig`.
  std::size_t calls(std::string_view name, const char* rig) const {
    std::size_t n = 0;
    for (const auto& entry : fakes_->service.accepted(name)) {
      if (entry.body.find(std::string("\"rig_id\":\"") + rig + "\"") != std::string::npos) ++n;
    }
    return n;
  }

  // The entries of `kind` (an object name) whose `rig_id` is `rig`.
  QQuickItem* entry_of(const QString& kind, const char* rig) {
    std::vector<QQuickItem*> entries;
    testing::find_all(loaded_.window->contentItem(), kind, entries);
    for (QQuickItem* entry : entries) {
      if (entry->property("rig_id").toString() == QString::fromLatin1(rig)) return entry;
    }
    return nullptr;
  }
  testing::FreshInstallation installation_;
  testing::RoadTime time_;
  std::optional<testing::DemoFakes> fakes_;
  AccountEndpoints endpoints_;
  WindowModel model_;
  LoadedWindow loaded_;
  Workspace workspace_;
  WindowHandlerSettings handler_settings_;
};

TEST_F(DemoRoad, FreshInstallationSignsInVerifiesItsRigsAndTakesAndReleasesTheirControl) {
  sign_in_and_read_rigs();
  ASSERT_FALSE(HasFatalFailure());

  // Market: the checked-in session started the public feed, whose pages
  // from the fake marketplace list the demo account's rented rig.
  show("Market");
  std::vector<QQuickItem*> listings;
  const bool listed = pump_until([&] {
    listings.clear();
    testing::find_all(loaded_.window->contentItem(), QStringLiteral("listing entry"), listings);
    for (QQuickItem* entry : listings) {
      if (entry->property("rig_id").toString() == QString::fromLatin1(testing::kDemoRentedRig)) return true;
    }
    return false;
  });
  EXPECT_TRUE(listed) << listings.size() << " listings; " << model_.market_feed_status().toStdString();

  // The sidebar's display currency, moved from USD to EUR with the keyboard,
  // is saved in the profile.
  QQuickItem* currency = ready_item(QStringLiteral("display currency"));
  ASSERT_NE(currency, nullptr) << status();
  currency->forceActiveFocus();
  QTest::keyClick(loaded_.window, Qt::Key_Down);
  EXPECT_TRUE(pump_until_status("Display estimates saved in EUR.")) << status();
  EXPECT_EQ(model_.display_currency(), QStringLiteral("EUR"));

  save_policy(testing::kDemoRentedRig);
  ASSERT_FALSE(HasFatalFailure());

  // Review needs the rig's proof, its controller lease and a signed listing
  // snapshot under the session, none of which exists yet: Review stays
  // disabled, the worker asked anyway holds with the sentence that says what
  // is missing, and nothing reached a listing.
  QQuickItem* review = ready_item(QStringLiteral("manual review"));
  ASSERT_NE(review, nullptr) << status();
  EXPECT_FALSE(find_item(review, QStringLiteral("review"))->isEnabled());
  EXPECT_FALSE(find_item(review, QStringLiteral("apply"))->isEnabled());
  model_.pricing_controls_action(QStringLiteral("review"));
  EXPECT_TRUE(pump_until_status(
      "Review held: Refresh the signed listing, provider proof and controller for this rig before Review."))
      << status();
  EXPECT_EQ(fakes_->mrr.writes_applied(), 0u);
  for (const auto& request : fakes_->mrr.requests()) {
    EXPECT_EQ(request.target.find("/rig/batch"), std::string::npos) << request.target;
  }

  verify_and_confirm_rig_names();
  ASSERT_FALSE(HasFatalFailure());

  // About, rig control: a lease row per verified rig, the second ready for
  // control. The owner takes control of it and stops it again; the service
  // sees its acquire, then its release.
  show("About");
  click(QStringLiteral("tab Control"));
  const auto title_of = [&](const char* rig) {
    QQuickItem* row = entry_of(QStringLiteral("lease row"), rig);
    QQuickItem* title = row == nullptr ? nullptr : find_item(row, QStringLiteral("lease title"));
    return title == nullptr ? std::string() : title->property("text").toString().toStdString();
  };
  const std::string ready = std::string("Rig ") + testing::kDemoSecondRig + " \u00b7 Ready for control";
  ASSERT_TRUE(pump_until([&] { return title_of(testing::kDemoSecondRig) == ready; })) << title_of(testing::kDemoSecondRig);
  const auto press = [&](const char* rig, const QString& button) {
    QQuickItem* target = nullptr;
    const bool enabled = pump_until([&] {
      QQuickItem* row = entry_of(QStringLiteral("lease row"), rig);
      target = row == nullptr ? nullptr : find_item(row, button);
      return target != nullptr && target->isEnabled() && !model_.worker_busy();
    });
    ASSERT_TRUE(enabled) << button.toStdString() << " of rig " << rig << "; " << model_.rig_control_status().toStdString();
    click_item(target);
  };
  press(testing::kDemoSecondRig, QStringLiteral("control rig"));
  ASSERT_TRUE(pump_until([&] { return calls("controller_acquire", testing::kDemoSecondRig) == 1 && !model_.worker_busy(); }))
      << model_.rig_control_status().toStdString();
  EXPECT_EQ(model_.rig_control_status().toStdString(),
            "Rig 102: controller verified. Automatic pricing is not enabled by this operation.");
  press(testing::kDemoSecondRig, QStringLiteral("stop rig"));
  ASSERT_TRUE(pump_until([&] { return calls("controller_release", testing::kDemoSecondRig) == 1 && !model_.worker_busy(); }))
      << model_.rig_control_status().toStdString();
  EXPECT_TRUE(model_.rig_control_status().startsWith(QStringLiteral("Rig 102: server release verified.")))
      << model_.rig_control_status().toStdString();
  const auto released = fakes_->controllers.rig(testing::kDemoSecondRig);
  ASSERT_TRUE(released.has_value());
  EXPECT_FALSE(released->holder_installation.has_value());
  EXPECT_EQ(released->generation, testing::kDemoControllerGeneration + 2);
  EXPECT_EQ(fakes_->mrr.writes_applied(), 0u);
}

// Pricing by hand: the guided preparation's own signed listing snapshot
// lets the owner Review the demo's candidate and Apply it (one listing
// write), History lists the Apply, and Overview's rig detail charts the
// adopted observation.
TEST_F(DemoRoad, PreparedRigIsReviewedAppliedListedInHistoryAndCharted) {
  sign_in_and_read_rigs();
  ASSERT_FALSE(HasFatalFailure());
  save_policy(testing::kDemoSecondRig);
  ASSERT_FALSE(HasFatalFailure());
  // The owner's costs for the rig, as the form shows them by default.
  click(QStringLiteral("save economics"));
  ASSERT_TRUE(pump_until_status("Owner economics were saved locally.")) << status();
  verify_and_confirm_rig_names();
  ASSERT_FALSE(HasFatalFailure());

  // The preparation goes on to its signed listing snapshot, on the road's
  // time (the marketplace's send pacing, the service's own waits).
  ASSERT_TRUE(pump_until([&] { return model_.observation_verified(); }, 25, true)) << status();
  // The owner prices by hand this time: the preparation is cancelled
  // before it turns automatic pricing on; the verification, the lease and
  // the signed listing it gathered stay.
  click(QStringLiteral("cancel preparation"));
  ASSERT_TRUE(pump_until([&] { return model_.pricing_flow_state() == QStringLiteral("cancelled") && !model_.worker_busy(); }))
      << model_.pricing_flow_state().toStdString() << "; " << status();

  show("Pricing");
  QQuickItem* review_panel = ready_item(QStringLiteral("manual review"));
  ASSERT_NE(review_panel, nullptr) << status();
  QQuickItem* review = nullptr;
  const bool can_review = pump_until([&] {
    review = find_item(review_panel, QStringLiteral("review"));
    return review != nullptr && review->isEnabled();
  }, 20, true);
  ASSERT_TRUE(can_review) << status() << " | " << model_.pricing_status_text().toStdString();
  click_item(review);
  ASSERT_TRUE(pump_until([&] { return !model_.review_reference_text().isEmpty(); }, 20, true))
      << status() << " | " << model_.pricing_status_text().toStdString();
  EXPECT_NE(model_.latest_signed_target_line().toStdString().find(kCappedPrice), std::string::npos)
      << model_.latest_signed_target_line().toStdString();
  EXPECT_TRUE(fakes_->listing_writes().empty());

  // Apply: the permit chain, then exactly one listing write at the
  // reviewed candidate, settled on its readback.
  QQuickItem* apply = find_item(review_panel, QStringLiteral("apply"));
  ASSERT_NE(apply, nullptr);
  ASSERT_TRUE(pump_until([&] { return apply->isEnabled(); })) << model_.pricing_status_text().toStdString();
  // The write's identity probe goes behind the preparation's claimed
  // collection; when another read still holds the key, Apply says how long
  // and sends nothing, and pressed again once that time passed, it goes.
  // (The tick's own paced owner refresh may take the slot first.)
  const QString wait_text = QStringLiteral("Waiting for the shared API budget or previous read to drain (");
  for (int press = 0; press < 4 && fakes_->listing_writes().empty(); ++press) {
    ASSERT_TRUE(pump_until([&] { return apply->isEnabled() && !model_.worker_busy(); })) << status();
    click_item(apply);
    pump_until([&] {
      return !model_.worker_busy() && (!fakes_->listing_writes().empty() || model_.status_text().startsWith(wait_text));
    }, 5);
    if (!fakes_->listing_writes().empty()) break;
    std::uint64_t seconds = 40;
    if (model_.status_text().startsWith(wait_text)) {
      EXPECT_TRUE(model_.status_text().endsWith(QStringLiteral("s). Nothing was sent; try again after the wait.")))
          << status();
      seconds = model_.status_text().mid(wait_text.size()).section(QLatin1Char('s'), 0, 0).toULongLong() + 1;
    }
    time_.advance_seconds(seconds);
  }
  ASSERT_TRUE(pump_until([&] { return model_.status_text().startsWith(QStringLiteral("Applied and settled")); }))
      << status() << " | " << operations();
  EXPECT_EQ(status(), std::string("Applied and settled rig ") + testing::kDemoSecondRig + " at " + kCappedPrice +
                          ".");
  expect_one_write_at_the_candidate();

  // History: the Apply, in the price changes.
  show("History");
  click(QStringLiteral("history refresh"));
  QQuickItem* applied = applied_price_change(testing::kDemoSecondRig);
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(applied->property("detail").toString().toStdString(),
            "0.0001 BTC (USD estimate unavailable) \u2192 0.000102 BTC (USD estimate unavailable)");

  // Overview: the rig's advanced detail charts the adopted observation.
  show("Overview");
  QQuickItem* card = nullptr;
  ASSERT_TRUE(pump_until([&] { return (card = entry_of(QStringLiteral("rig detail card"), testing::kDemoSecondRig)) != nullptr; }))
      << status();
  click_item(find_item(card, QStringLiteral("rig details")));
  QQuickItem* chart = nullptr;
  ASSERT_TRUE(pump_until([&] {
    chart = item(QStringLiteral("delivery chart"));
    return chart != nullptr && chart->isVisible() && chart->property("sampleCount").toInt() > 0;
  })) << (chart == nullptr ? -1 : chart->property("sampleCount").toInt());
  EXPECT_EQ(find_item(chart, QStringLiteral("chart title"))->property("text").toString(), QStringLiteral("Six-hour delivery"));
}

// Pricing by hand at a human's pace: the owner reads the Review for longer
// than the rig's provider proof and signed listing stay current (about two
// minutes from their signing; the road's clock moves that pause). Apply is
// held for the refresh it names, and the Review panel offers exactly that
// refresh: the policy rig's preparation again, its signed names confirmed
// anew before any lease, ending at ready without turning pricing on. Review
// and Apply then go through.
TEST_F(DemoRoad, ManualApplyHeldAfterAPauseOffersItsRefreshAndThenCompletes) {
  sign_in_and_read_rigs();
  ASSERT_FALSE(HasFatalFailure());
  save_policy(testing::kDemoSecondRig);
  ASSERT_FALSE(HasFatalFailure());
  QQuickItem* save_economics = ready_item(QStringLiteral("save economics"));
  ASSERT_NE(save_economics, nullptr);
  EXPECT_EQ(save_economics->property("text").toString().toStdString(),
            std::string("Save owner economics for rig ") + testing::kDemoSecondRig);
  click_item(save_economics);
  ASSERT_TRUE(pump_until_status("Owner economics were saved locally.")) << status();
  verify_and_confirm_rig_names();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(pump_until([&] { return model_.observation_verified(); }, 25, true)) << status();
  click(QStringLiteral("cancel preparation"));
  ASSERT_TRUE(pump_until([&] { return model_.pricing_flow_state() == QStringLiteral("cancelled") && !model_.worker_busy(); }))
      << model_.pricing_flow_state().toStdString() << "; " << status();

  show("Pricing");
  QQuickItem* panel = ready_item(QStringLiteral("manual review"));
  ASSERT_NE(panel, nullptr) << status();
  QQuickItem* review = find_item(panel, QStringLiteral("review"));
  QQuickItem* apply = find_item(panel, QStringLiteral("apply"));
  ASSERT_NE(review, nullptr);
  ASSERT_NE(apply, nullptr);
  const auto review_now = [&] {
    ASSERT_TRUE(pump_until([&] { return review->isEnabled() && !model_.worker_busy(); }, 20, true))
        << status() << " | " << model_.review_unavailable_text().toStdString();
    const QString before = model_.review_reference_text();
    click_item(review);
    ASSERT_TRUE(pump_until([&] {
      return !model_.worker_busy() && !model_.review_reference_text().isEmpty() && model_.review_reference_text() != before;
    }, 20, true)) << status();
  };
  review_now();
  ASSERT_FALSE(HasFatalFailure());
  // The review line: the listed price, the candidate and the change.
  EXPECT_NE(model_.latest_signed_target_line().toStdString().find(std::string("\u2192 ") + kCappedPrice + " BTC (+2.00%)"),
            std::string::npos)
      << model_.latest_signed_target_line().toStdString();

  // The owner comes back after more than two minutes.
  time_.advance_seconds(130);
  ASSERT_TRUE(pump_until_idle());
  // Pressed before the page shows the lapse, Apply holds for the refresh
  // it names and sends nothing.
  if (apply->isEnabled()) {
    click_item(apply);
    ASSERT_TRUE(pump_until_status("Apply held: Refresh the signed listing, provider proof and controller before Apply."))
        << status();
    ASSERT_TRUE(pump_until_idle());
  }
  EXPECT_FALSE(review->isEnabled());
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(fakes_->listing_writes().empty());
  // Not a dead end: the panel says why and offers the refresh it asks for.
  EXPECT_TRUE(model_.review_unavailable_text().startsWith(QStringLiteral("Review is unavailable for rig 102: ")))
      << model_.review_unavailable_text().toStdString();
  QQuickItem* refresh = nullptr;
  ASSERT_TRUE(pump_until([&] {
    refresh = find_item(panel, QStringLiteral("refresh for review"));
    return refresh != nullptr && refresh->isVisible() && refresh->isEnabled();
  })) << model_.review_refresh_text().toStdString();
  EXPECT_EQ(refresh->property("text").toString().toStdString(),
            "Refresh rig 102: signed listing, provider proof and controller");
  const std::size_t acquired_before = calls("controller_acquire", testing::kDemoSecondRig) +
                                      calls("controller_renew", testing::kDemoSecondRig);
  click_item(refresh);

  // The signed names of the policy rig come first; no lease before consent.
  ASSERT_TRUE(pump_until([&] {
    return model_.preparation_awaits_names() &&
           model_.guided_evidence_lines() == QStringLiteral("Rig 102 \u00b7 Demo rig two \u00b7 sha256");
  }, 20, true)) << status() << " | " << model_.guided_evidence_lines().toStdString();
  EXPECT_EQ(calls("controller_acquire", testing::kDemoSecondRig) + calls("controller_renew", testing::kDemoSecondRig),
            acquired_before);
  click(QStringLiteral("consent switch"));
  click(QStringLiteral("confirm consent"));
  ASSERT_TRUE(pump_until([&] { return model_.status_text().startsWith(QStringLiteral("The signed listing, provider proof and controller are current again.")); },
                         30, true))
      << model_.pricing_flow_state().toStdString() << "; " << status();
  EXPECT_FALSE(model_.automatic_pricing_on());
  EXPECT_TRUE(model_.review_refresh_text().isEmpty());

  review_now();
  ASSERT_FALSE(HasFatalFailure());
  const QString wait_text = QStringLiteral("Waiting for the shared API budget or previous read to drain (");
  for (int press = 0; press < 4 && fakes_->listing_writes().empty(); ++press) {
    ASSERT_TRUE(pump_until([&] { return apply->isEnabled() && !model_.worker_busy(); })) << status();
    click_item(apply);
    pump_until([&] {
      return !model_.worker_busy() && (!fakes_->listing_writes().empty() || model_.status_text().startsWith(wait_text));
    }, 5);
    if (!fakes_->listing_writes().empty()) break;
    ASSERT_TRUE(model_.status_text().startsWith(wait_text)) << status();
    // The owner waits as told, and presses Apply again.
    time_.advance_seconds(model_.status_text().mid(wait_text.size()).section(QLatin1Char('s'), 0, 0).toULongLong() + 1);
  }
  ASSERT_TRUE(pump_until([&] { return model_.status_text().startsWith(QStringLiteral("Applied and settled")); }))
      << status() << " | " << operations();
  EXPECT_EQ(status(), std::string("Applied and settled rig ") + testing::kDemoSecondRig + " at " + kCappedPrice + ".");
  expect_one_write_at_the_candidate();
  EXPECT_FALSE(model_.automatic_pricing_on());
}

// Automatic pricing: the guided flow prepares every known rig, the owner
// confirms their signed names, and once the preparation is ready the flow
// saves the scope and turns automatic pricing on.
TEST_F(DemoRoad, TheGuidedFlowPreparesEveryKnownRigAndTurnsAutomaticPricingOn) {
  sign_in_and_read_rigs();
  ASSERT_FALSE(HasFatalFailure());
  save_policy(testing::kDemoSecondRig);
  ASSERT_FALSE(HasFatalFailure());
  click(QStringLiteral("save economics"));
  ASSERT_TRUE(pump_until_status("Owner economics were saved locally.")) << status();
  // The economics belong to the form's first rig: the rented rig's too,
  // with 101 typed in place of 102.
  QQuickItem* ids = find_item(ready_item(QStringLiteral("numeric rig ids")), QStringLiteral("input"));
  ASSERT_NE(ids, nullptr);
  ids->forceActiveFocus();
  QTest::keyClick(loaded_.window, Qt::Key_A, Qt::ControlModifier);
  type_into(QStringLiteral("numeric rig ids"), testing::kDemoRentedRig);
  ASSERT_EQ(model_.policy_rig_ids(), QString::fromLatin1(testing::kDemoRentedRig));
  click(QStringLiteral("save economics"));
  ASSERT_TRUE(pump_until([&] { return model_.status_text().startsWith(QStringLiteral("Owner economics were saved locally.")) && !model_.worker_busy(); }))
      << status();

  verify_and_confirm_rig_names(true);
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(pump_until([&] { return model_.automatic_pricing_on() && model_.pricing_flow_state() == QStringLiteral("complete"); },
                         30, true))
      << model_.pricing_flow_state().toStdString() << "; " << status();
  EXPECT_TRUE(model_.status_text().startsWith(QStringLiteral("Automatic pricing is On."))) << status();
  EXPECT_TRUE(model_.pricing_status_text().startsWith(QStringLiteral("Auto On"))) << model_.pricing_status_text().toStdString();
  EXPECT_TRUE(fakes_->listing_writes().empty());

  // The first due cycle prices the cohort's first rig at the shared
  // candidate and settles it on its readback.
  ASSERT_TRUE(pump_until([&] {
    return !fakes_->listing_writes().empty() && !fakes_->service.accepted("pricing_settle").empty() &&
           !model_.worker_busy();
  }, 30, true, std::chrono::seconds(5)))
      << status() << " | " << model_.pricing_status_text().toStdString() << " | " << operations();
  expect_one_write_at_the_candidate();
  const std::size_t reviews = fakes_->service.accepted("premium_open").size();

  // The cycle stays open for the other member, written from the same quote
  // at the same price once the pacing lets it go; then the cycle settles.
  ASSERT_TRUE(pump_until([&] {
    return fakes_->listing_writes().size() >= 2 && fakes_->service.accepted("pricing_settle").size() >= 2 &&
           !model_.worker_busy();
  }, 30, true, std::chrono::seconds(5)))
      << status() << " | " << operations();
  EXPECT_EQ(fakes_->service.accepted("premium_open").size(), reviews) << operations();
  const auto written = fakes_->listing_writes();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(written[i].body.find(std::string("\"") + kCappedPrice + "\""), std::string::npos) << written[i].body;
  }

  // History: the cycle completed with every member at the shared rate,
  // and both rigs' price changes.
  show("History");
  click(QStringLiteral("history refresh"));
  QQuickItem* cycle = history_row(QStringLiteral("automation"), QStringLiteral("Automatic pricing cycle"),
                                  QStringLiteral("Cycle completed"));
  ASSERT_NE(cycle, nullptr);
  EXPECT_TRUE(cycle->property("detail").toString().startsWith(QStringLiteral("Local cycle outcome: cycle shared rate settled.")))
      << cycle->property("detail").toString().toStdString();
  ASSERT_NE(history_row(QStringLiteral("price changes"), QStringLiteral("Price change"), QStringLiteral("Applied")),
            nullptr);
  std::vector<QQuickItem*> changes;
  if (QQuickItem* list = item(QStringLiteral("price changes"))) testing::find_all(list, QStringLiteral("record row"), changes);
  for (const char* rig : {testing::kDemoRentedRig, testing::kDemoSecondRig}) {
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [&](QQuickItem* r) {
      return r->property("status").toString() == QStringLiteral("Applied") &&
             r->property("rig").toString().endsWith(QStringLiteral("Rig ") + QString::fromLatin1(rig));
    })) << "no applied price change names rig " << rig;
  }

  // Stop: one press stops automatic pricing, though the cycle moved the
  // profile on since the window last showed it.
  show("Pricing");
  QQuickItem* stop = nullptr;
  ASSERT_TRUE(pump_until([&] {
    QQuickItem* loader = find_item(loaded_.window->contentItem(), QStringLiteral("stop automatic"));
    stop = loader == nullptr ? nullptr : loader->childItems().value(0, nullptr);
    return stop != nullptr && stop->isEnabled() && !model_.worker_busy();
  })) << status();
  click_item(stop);
  ASSERT_TRUE(pump_until([&] { return !model_.automatic_pricing_on() && !model_.worker_busy(); })) << status();
  EXPECT_TRUE(model_.status_text().startsWith(QStringLiteral("Automatic pricing was stopped durably."))) << status();
}

}  // namespace
}  // namespace bw
