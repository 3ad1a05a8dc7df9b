// The owner's road through the real window, shared by the walks: the demo's
// fakes in this process, the production worker parts pointed at them the
// way a demo build's start-up points them, the real clocks, and only the
// owner's clicks and typing on the window's own items. Each walk file
// includes this once; the fixture's helpers wait on what the window shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The profile's headers come before Qt's, whose keywords are macros.
#include "../fresh_installation.h"
#include "../item_lookup.h"
#include "app/interfaces/worker_facade.h"
#include "app/launch/account_endpoints.h"
#include "app/launch/demo_settings.h"
#include "app/launch/storage_shown.h"
#include "app/launch/worker_launch.h"
#include "app/presentation/rates_fetch.h"
#include "app/storage/storage_admission.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/service_key.h"
#include "app/worker/sign_in_command.h"
#include "client/settings/client_settings.h"
#include "desktop/exchange_rates/display_rates.h"
#include "desktop/exchange_rates/fx_worker.h"
#include "desktop/startup/storage_start.h"
#include "desktop/startup/window_loader.h"
#include "desktop/startup/worker_start.h"
#include "desktop/view_models/account_session_fields.h"
#include "desktop/window_model.h"
#include "desktop/workspace/event_pump.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "testing/demo_server/demo_fakes.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QWheelEvent>

// One fixture type for every walk file (gtest allows one fixture class per
// suite name), so everything here has external linkage and is inline.
namespace bw::road_test {

using testing::find_item;

// The service's target (the market's suggested 0.0000004) cut to the
// policy form's 2 % per-change cap on the listed 0.00000038: what the
// first automatic write sends.
inline constexpr const char* kCappedPrice = "0.0000003876";
inline constexpr double kListed = 0.00000038;
// The same target cut to the cap on the capped price: the manual step
// after the cycle wrote it.
inline constexpr const char* kNextCappedPrice = "0.000000395352";
inline constexpr double kCapPercent = 2.0;

// The longest step the product takes before the window shows its outcome:
// the pricing controller's longest pacing or readback wait. Every wait of
// the road is for something an owner sees, bounded by this and never by a
// shorter guess that a busy machine exceeds; a passing walk waits only as
// long as the window takes.
inline constexpr int kLongestStepSeconds = 300;
// How long an item stays where it is drawn before the road clicks it: no
// owner clicks faster than they can see.
inline constexpr auto kOwnersMoment = std::chrono::milliseconds(250);

// History's price change from `from` to `to` per the rig's TH, with the
// USD a listing day of the rig makes at the new price (the bounds' currency).
// History marks each change as the cycle's or the owner's own.
// The demo's two rigs are one shared-rate cohort, and History says so.
inline constexpr const char* kAutomaticMark = "Automatic pricing (shared rate of 2 rigs): ";
inline constexpr const char* kManualMark = "Manual Apply: ";
// The Auto line while a stopped cycle still has to close.
inline const QString kClosingStoppedCycle = QStringLiteral("Auto Off \u00b7 Turn On is waiting for the existing cycle");

inline void expect_price_change(const QQuickItem* row, const std::string& mark, const std::string& from,
                                const std::string& to) {
  const std::string detail = row->property("detail").toString().toStdString();
  EXPECT_EQ(detail.rfind(mark + from + " \u2192 " + to + " BTC/TH/day", 0), 0u) << detail;
  EXPECT_EQ(detail.find("estimate unavailable"), std::string::npos) << detail;
  EXPECT_NE(detail.find("USD/day"), std::string::npos) << detail;
}

inline double price_in(const std::string& body) {
  // The one price of a listing write: {"price":{"BTC":{"price":"..."}}}.
  const std::string key = "\"price\":\"";
  const auto at = body.find(key);
  if (at == std::string::npos) return -1;
  return std::strtod(body.c_str() + at + key.size(), nullptr);
}

// Whether the window was given a double click.
class DoubleClickSeen final : public QObject {
 public:
  bool seen = false;
  bool eventFilter(QObject*, QEvent* event) override {
    seen = seen || event->type() == QEvent::MouseButtonDblClick;
    return false;
  }
};

class OwnersRoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_demo()); }

  // `make demo`: the fakes, on the service's state kept beside the demo's
  // settings, then the program on the installation's profile.
  void start_demo() {
    fakes_.emplace(now_unix(), installation_.profile_folder(), std::nullopt, kept_state_path());
    ASSERT_TRUE(fakes_->state_problem().empty()) << fakes_->state_problem();
    model_ = std::make_unique<WindowModel>();
    workspace_ = std::make_unique<Workspace>();
    // The demo build's own road from the settings document to the endpoints.
    auto demo = parse_demo_settings(fakes_->settings().dump());
    ASSERT_TRUE(demo.ok()) << demo.error();
    ClientSettings settings = default_client_settings();
    auto resolve = apply_demo_settings(demo.value(), testing::kDemoServiceKeyBase64, settings);
    ASSERT_TRUE(resolve.ok()) << resolve.error();
    endpoints_ = account_endpoints(settings, resolve.value());
    // The display rates, fetched from the demo's rates as the demo build
    // fetches them.
    const FxSource rates_source = display_rates_source(settings, resolve.value().rates);
    auto fx = DisplayFxWorker::start(
        [rates_source](std::uint64_t now, const std::atomic<bool>& stop) {
          return fetch_display_rates(rates_source, now, stop);
        },
        system_clock(), rates_);
    ASSERT_TRUE(fx.ok()) << fx.error().message();
    fx_.emplace(std::move(fx.value()));

    loaded_ = load_main_window(*model_);
    ASSERT_NE(loaded_.window, nullptr);
    loaded_.window->resize(1280, 800);
    loaded_.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));

    auto admission = admit_app_storage(std::nullopt, installation_.services());
    ASSERT_TRUE(admission.ok());
    // The start-up shows the admitted folders, which Open saved profile reads.
    show_admitted_storage(*model_, admitted_storage_view(admission.value()));
    const auto failed = start_profile_worker(
        *model_, *workspace_,
        launch_profile_worker(std::move(admission.value()), installation_.services(),
                              installation_.root.path() + "/keys",
                              build_service_key_set(testing::kDemoServiceKeyBase64).value(), endpoints_),
        handler_settings_);
    ASSERT_FALSE(failed.has_value()) << *failed;
  }

  std::string kept_state_path() const { return installation_.root.path() + "/service-state.json"; }

  // The program's end when its window closes (the worker closed, the
  // window and the exchange-rate worker released), then the fakes' end.
  void close_demo() {
    if (workspace_) {
      if (auto handle = workspace_->worker.take()) {
        EXPECT_TRUE(handle->close());
      }
    }
    loaded_.engine.reset();
    loaded_ = {};
    if (fx_) fx_->stop();
    fx_.reset();
    workspace_.reset();
    model_.reset();
    fakes_.reset();
  }

  void TearDown() override {
    // What the walk saw on the way, wherever it was.
    for (const std::string& text : stood_still_) ADD_FAILURE() << "a shown wait did not count down: " << text;
    for (const std::string& text : rose_) ADD_FAILURE() << "a shown wait jumped back up: " << text;
    for (const std::string& text : offered_while_closing_) {
      ADD_FAILURE() << "offered while the line says it is not available: " << text;
    }
    for (const std::string& text : retry_while_confirming_) {
      ADD_FAILURE() << "a retry shown while the names wait for the owner: " << text;
    }
    close_demo();
  }

  static std::uint64_t now_unix() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  }

  // The window's event loop and the event pump, as the program runs them,
  // with the fake service's clock kept at the wall clock (as the demo
  // server keeps it), until `done` or `seconds` of real time.
  bool pump_until(const std::function<bool()>& done, int seconds = kLongestStepSeconds) {
    const QPointer<WindowModel> window(model_.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      fakes_->clock().set_wall_seconds(static_cast<std::int64_t>(now_unix()));
      // The steady clock as the program passes it: the status line's hold and
      // every countdown the window shows run on it.
      pump_worker_events(window,
                         {{1280, 1},
                          {rates_.read(), now_unix()},
                          [](std::uint64_t) { return std::string(); },
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())},
                         *workspace_);
      // Every sentence the owner was shown, in the test's log.
      if (model_->shell().status_text() != last_status_) {
        last_status_ = model_->shell().status_text();
        std::fprintf(stderr, "status: %s\n", last_status_.toUtf8().constData());
        statuses_.push_back(last_status_.toStdString());
      }
      // The guided flow's step, each time it moves, with the preparation's own line.
      if (model_->preparation().pricing_flow_state() != last_flow_) {
        last_flow_ = model_->preparation().pricing_flow_state();
        std::fprintf(stderr, "road: at %lld s flow %s; %s\n", static_cast<long long>(road_seconds()),
                     last_flow_.toUtf8().constData(), model_->preparation().preparation_status_text().toUtf8().constData());
      }
      // What holds the worker and the owner's consent switch, each time they change.
      if (model_->shell().worker_busy() != last_busy_ ||
          model_->preparation().rig_consent_confirmed() != last_consent_) {
        last_busy_ = model_->shell().worker_busy();
        last_consent_ = model_->preparation().rig_consent_confirmed();
        std::fprintf(stderr, "road: at %lld s worker %s, consent %s; %s\n", static_cast<long long>(road_seconds()),
                     last_busy_ ? "busy" : "free", last_consent_ ? "on" : "off",
                     model_->shell().progress_text().toUtf8().constData());
      }
      if (const std::size_t writes = fakes_->listing_writes().size(); writes != last_writes_) {
        last_writes_ = writes;
        std::fprintf(stderr, "road: listing write %zu at %lld s\n", writes, static_cast<long long>(road_seconds()));
      }
      // The Auto line, each time it says something new (not each second of a countdown).
      if (const QString line =
              model_->pricing().pricing_status_text().section(QStringLiteral(" Next automatic cycle in "), 0, 0);
          line != last_auto_) {
        last_auto_ = line;
        std::fprintf(stderr, "auto: %s\n", model_->pricing().pricing_status_text().toUtf8().constData());
      }
      watch_shown_waits();
      watch_closing_offers();
      if (done()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }
  // Every number of seconds the window shows counts down where it is shown
  // (an age such as "5 seconds ago" counts up): a line that names one and
  // stays as it is for 4 s of real time stood still. A wait on the owner's
  // confirmation names no retry.
  void watch_shown_waits() {
    static const QRegularExpression seconds(QStringLiteral("(?<![\\d.])[1-9]\\d*(?:s| seconds?)\\b(?! ago)"));
    const std::array<QString, 6> texts = {
        model_->shell().worker_busy() ? model_->shell().progress_text() : model_->shell().status_text(),
        model_->rigs().owner_status_text(),
        model_->preparation().account_status_text(),
        model_->preparation().preparation_status_text(),
        model_->pricing().pricing_status_text(),
        model_->preparation().signed_names_expiry_text(),
    };
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t n = 0; n < texts.size(); ++n) {
      ShownWait& seen = shown_waits_[n];
      if (texts[n] != seen.text) {
        watch_rising_wait(counting_[n], texts[n], now);
        seen = {texts[n], now, false};
      } else if (!seen.reported && now - seen.since > std::chrono::seconds(4) && seconds.match(texts[n]).hasMatch()) {
        seen.reported = true;
        stood_still_.push_back(texts[n].toStdString());
      }
    }
    const std::string line = model_->preparation().preparation_status_text().toStdString();
    if (model_->preparation().guided_evidence_shown() && line.find("retry in") != std::string::npos &&
        std::find(retry_while_confirming_.begin(), retry_while_confirming_.end(), line) ==
            retry_while_confirming_.end()) {
      retry_while_confirming_.push_back(line);
    }
  }
  // A wait the window counts goes down to its end. The same sentence with
  // more seconds than were left of it, before they ran out, is a countdown
  // that jumped back up; a sentence that names what took the turn is a new
  // one, and says so. A count shows whole seconds rounded up and starts when
  // the worker's sentence reaches the window, a tick after the worker's own
  // start: "1 second" may already be the end, and a new wait after it is
  // not a rise.
  struct CountedWait {
    QString form;  // the sentence with its wait taken out
    std::uint64_t seconds = 0;
    std::chrono::steady_clock::time_point since;
  };
  void watch_rising_wait(CountedWait& last, const QString& text, std::chrono::steady_clock::time_point now) {
    static const QRegularExpression wait(
        QStringLiteral("(?<![\\d.])(?:(\\d+)m )?(\\d+)s\\b(?! ago)|(?<![\\d.])(\\d+) seconds?\\b(?! ago)"));
    const QRegularExpressionMatch found = wait.match(text);
    if (!found.hasMatch()) return;
    const auto number = [&](int group) { return found.captured(group).toULongLong(); };
    const std::uint64_t seconds = found.capturedLength(3) > 0 ? number(3) : number(1) * 60 + number(2);
    QString form = text;
    form.replace(found.capturedStart(), found.capturedLength(), QStringLiteral("#"));
    const auto elapsed =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - last.since).count());
    const std::uint64_t left = last.seconds > elapsed ? last.seconds - elapsed : 0;
    if (form == last.form && left > 1 && seconds > left + 2) {
      const std::string seen = last.form.toStdString() + ": " + std::to_string(left) + " s left, then " +
                               std::to_string(seconds) + " s: " + text.toStdString();
      if (std::find(rose_.begin(), rose_.end(), seen) == rose_.end()) rose_.push_back(seen);
    }
    last = {form, seconds, now};
  }
  // A button beside the sentence that says it is not available is not
  // enabled either: the line and the button follow one condition.
  void watch_closing_offers() {
    static const QString closing = QStringLiteral("Review, Apply and Turn On are available once it has closed.");
    if (model_->shell().worker_busy() || !model_->shell().status_text().contains(closing)) return;
    for (const char* name : {"turn on Balanced", "review", "apply"}) {
      QQuickItem* button = item(QString::fromLatin1(name));
      if (button != nullptr && button->isVisible() && button->isEnabled() &&
          std::find(offered_while_closing_.begin(), offered_while_closing_.end(), name) ==
              offered_while_closing_.end()) {
        offered_while_closing_.push_back(name);
      }
    }
  }

  bool pump_until_status(std::string_view text, int seconds = kLongestStepSeconds) {
    return pump_until(
        [&] {
          return model_->shell().status_text().startsWith(
              QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        },
        seconds);
  }
  bool pump_until_idle(int seconds = kLongestStepSeconds) {
    return pump_until([&] { return !model_->shell().worker_busy(); }, seconds);
  }

  // A few turns of the event loop, so that bindings and layouts caught up
  // with the last change.
  void settle() {
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  long long road_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  }
  // The window as the owner sees it now, saved as `name`.png in the folder
  // BW_ROAD_SCREENSHOTS names (nothing when it is unset).
  void screenshot(const char* name) {
    // Where the road's real time goes, in the test's log.
    std::fprintf(stderr, "road: %s at %lld s\n", name, static_cast<long long>(road_seconds()));
    const QString folder = qEnvironmentVariable("BW_ROAD_SCREENSHOTS");
    if (folder.isEmpty() || !pictures_) return;
    settle();
    QDir().mkpath(folder);
    const QImage image = loaded_.window->grabWindow();
    // Quality 0: the strongest PNG compression, the pictures are committed.
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"), "PNG", 0))
        << name;
  }

  QQuickItem* item(const QString& name) { return find_item(loaded_.window->contentItem(), name); }
  void show(const char* tab) {
    click(QStringLiteral("tab ") + QString::fromLatin1(tab));
    ASSERT_EQ(model_->shell().selected_tab(), QString::fromLatin1(tab));
  }
  // Whether `target` is where an owner would click it: shown, enabled, and
  // drawn at the same place for an owner's moment. An item a Loader has just
  // made is not laid out yet (its layout runs at the next frame) and a page
  // may scroll a new card into view just after it appears: a click aimed at
  // it before then lands beside it and is lost.
  bool settled(QQuickItem* target) {
    if (target == nullptr || !target->isVisible() || !target->isEnabled() || target->width() <= 0) {
      seen_ = {};
      return false;
    }
    const QRectF where = target->mapRectToScene(target->boundingRect());
    const auto now = std::chrono::steady_clock::now();
    if (seen_.item != target || seen_.where != where) {
      seen_ = {target, where, now};
      return false;
    }
    return now - seen_.since >= kOwnersMoment;
  }
  // The named item, once it is shown, enabled and laid out where it stays.
  QQuickItem* ready_item(const QString& name, int seconds = kLongestStepSeconds) {
    QQuickItem* target = nullptr;
    seen_ = {};
    pump_until([&] {
      target = item(name);
      return settled(target);
    }, seconds);
    return target != nullptr && target->isEnabled() ? target : nullptr;
  }
  // The button a Loader of this name holds, once it is enabled and laid out
  // (and, with `worker_free`, once the worker has finished its command).
  QQuickItem* loaded_button(const QString& loader, int seconds = kLongestStepSeconds, bool worker_free = true) {
    QQuickItem* button = nullptr;
    seen_ = {};
    pump_until([&] {
      QQuickItem* slot = item(loader);
      button = slot == nullptr ? nullptr : slot->childItems().value(0, nullptr);
      return settled(button) && (!worker_free || !model_->shell().worker_busy());
    }, seconds);
    return button != nullptr && button->isEnabled() ? button : nullptr;
  }
  // The consent's button sits in a Loader and is enabled only once the
  // switch is on and the worker is free: a click before then is lost, as
  // an owner's click on a greyed button is.
  void confirm_consent() {
    QQuickItem* button = loaded_button(QStringLiteral("confirm consent"));
    ASSERT_NE(button, nullptr) << "the consent button never became clickable; switch "
                               << (model_->preparation().rig_consent_confirmed() ? "on" : "off")
                               << ", worker " << (model_->shell().worker_busy() ? "busy" : "free")
                               << "; status: " << status();
    click_item(button);
  }
  // The owner's switch under the signed names, turned on by a click: the
  // switch then shows on, or the click was lost.
  void switch_consent_on() {
    click(QStringLiteral("consent switch"));
    ASSERT_TRUE(model_->preparation().rig_consent_confirmed()) << "the click on the consent switch was lost; status: "
                                                              << status();
  }
  // A real click in the middle of the named item once it is clickable.
  void click(const QString& name) {
    QQuickItem* target = ready_item(name);
    ASSERT_NE(target, nullptr) << name.toStdString() << " never became clickable; status: " << status();
    click_item(target);
  }
  // A real click in the middle of `target` when it lies inside its page's
  // view, and its accessible press (as an assistive tool presses it) when
  // the page has it scrolled away.
  void click_item(QQuickItem* target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    if (visible_in_page(target)) {
      QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
      return;
    }
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(target);
    QAccessibleActionInterface* actions = node == nullptr ? nullptr : node->actionInterface();
    ASSERT_NE(actions, nullptr) << target->objectName().toStdString();
    if (actions != nullptr) actions->doAction(QAccessibleActionInterface::pressAction());
  }
  // A real double click, two clicks 120 ms apart at the centre of
  // `target`, where one was meant, as a hurried owner makes it: the page
  // is first scrolled with the wheel until the item is in view and stays
  // put, and the second
  // click lands where the first did, on whatever the window shows there by
  // then. What lies under the pointer from the first click to the second
  // is returned, each item once.
  std::vector<QQuickItem*> double_click_item(QQuickItem* target) {
    std::vector<QQuickItem*> under;
    wheel_into_view(target);
    if (!visible_in_page(target) || !target->isEnabled()) {
      const QRectF where = target->mapRectToScene(target->boundingRect());
      ADD_FAILURE() << target->objectName().toStdString() << " is not where an owner can click it: at y "
                    << where.y() << ", " << (target->isEnabled() ? "enabled" : "greyed") << ", page at "
                    << (page_of(target) == nullptr ? -1.0 : page_of(target)->property("contentY").toDouble());
      return under;
    }
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    const auto note = [&] {
      QQuickItem* at = item_at(loaded_.window->contentItem(), centre);
      if (std::find(under.begin(), under.end(), at) == under.end()) {
        under.push_back(at);
        const QRectF now_at = target->mapRectToScene(target->boundingRect());
        std::fprintf(stderr, "road: under the pointer at (%d, %d): %s %s '%s'; %s now at y %.0f-%.0f\n", centre.x(),
                     centre.y(), describe(at).c_str(), at->metaObject()->className(),
                     at->property("text").toString().left(80).toUtf8().constData(),
                     target->objectName().toUtf8().constData(), now_at.top(), now_at.bottom());
      }
    };
    note();
    press_and_release(centre, 0);
    note();
    const auto second = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
    pump_until([&] {
      note();
      return std::chrono::steady_clock::now() >= second;
    });
    note();
    // The window's clock says 120 ms passed: the window takes the second
    // press for the second half of a double click, as it takes an owner's.
    DoubleClickSeen double_click;
    loaded_.window->installEventFilter(&double_click);
    press_and_release(centre, 120);
    loaded_.window->removeEventFilter(&double_click);
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;  // no later click joins it
    EXPECT_TRUE(double_click.seen) << "the window did not take the two clicks for a double click";
    return under;
  }
  // One press and release at `at`, `after` ms of the window's event clock
  // after the last one. QTest's clicks keep 500 ms between them so that
  // they never make a double click; these keep the owner's own interval.
  void press_and_release(QPoint at, int after) {
    QTest::lastMouseTimestamp += std::max(after, 1);
    const QPointF global = loaded_.window->mapToGlobal(QPointF(at));
    QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, true);
    qt_handleMouseEvent(loaded_.window, QPointF(at), global, QTestPrivate::qtestMouseButtons, Qt::LeftButton,
                        QEvent::MouseButtonPress, Qt::NoModifier, QTest::lastMouseTimestamp);
    QTest::lastMouseTimestamp += 1;
    QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, false);
    qt_handleMouseEvent(loaded_.window, QPointF(at), global, QTestPrivate::qtestMouseButtons, Qt::LeftButton,
                        QEvent::MouseButtonRelease, Qt::NoModifier, QTest::lastMouseTimestamp);
    QCoreApplication::processEvents();
  }
  // Wheel turns over the page that holds `target` (at its left margin,
  // beside the cards, so that no list inside takes them) until it lies in
  // view and is drawn at one place for an owner's moment.
  void wheel_into_view(QQuickItem* target) {
    QQuickItem* page = page_of(target);
    if (page == nullptr) return;
    for (int turn = 0; turn < 60 && !visible_in_page(target); ++turn) {
      const QPointF inside = page->mapToScene(QPointF(3, page->height() / 2));
      const QPointF item_y = target->mapToScene(QPointF(0, target->height() / 2));
      const int notch = item_y.y() > inside.y() ? -120 : 120;
      QWheelEvent wheel(inside, loaded_.window->mapToGlobal(inside), QPoint(), QPoint(0, notch), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(loaded_.window, &wheel);
      const auto turned = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
      pump_until([&] { return std::chrono::steady_clock::now() >= turned; });
    }
    seen_ = {};
    pump_until([&] { return settled(target); }, 10);
  }
  // The topmost shown item at a scene point, as the window's lookup finds it.
  static QQuickItem* item_at(QQuickItem* from, QPoint scene) {
    const QPointF local = from->mapFromScene(QPointF(scene));
    QQuickItem* child = from->childAt(local.x(), local.y());
    return child == nullptr ? from : item_at(child, scene);
  }
  // The named items from `at` up, with the text and state of a button
  // (an item that raises `clicked`) among them.
  static std::string describe(QQuickItem* at) {
    std::string out;
    for (QQuickItem* up = at; up != nullptr; up = up->parentItem()) {
      if (up->objectName().isEmpty()) continue;
      out += "'" + up->objectName().toStdString() + "'";
      if (up->metaObject()->indexOfSignal("clicked()") >= 0) {
        out += "[" + up->property("text").toString().toStdString() + (up->isEnabled() ? ", enabled" : ", greyed") + "]";
      }
      out += " < ";
    }
    return out;
  }
  // The scrolling page that holds `target` (none outside a page).
  static QQuickItem* page_of(QQuickItem* target) {
    for (QQuickItem* up = target->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->inherits("QQuickFlickable") && up->property("offset_y").isValid()) return up;
    }
    return nullptr;
  }
  bool visible_in_page(QQuickItem* target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QQuickItem* page = page_of(target);
    QQuickItem* view = page == nullptr ? loaded_.window->contentItem() : page;
    return view->mapRectToScene(view->boundingRect()).contains(centre);
  }
  // Focuses the text field inside the named entry, empties it and types
  // `text`.
  void type_into(const QString& entry, const std::string& text) {
    QQuickItem* outer = ready_item(entry);
    ASSERT_NE(outer, nullptr) << entry.toStdString() << "; status: " << status();
    QQuickItem* field = find_item(outer, QStringLiteral("input"));
    ASSERT_NE(field, nullptr) << entry.toStdString();
    field->forceActiveFocus();
    QTest::keyClick(loaded_.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(loaded_.window, Qt::Key_Delete);
    for (const char c : text) QTest::keyClick(loaded_.window, c);
  }
  std::string status() const { return model_->shell().status_text().toStdString(); }

  std::string operations() const {
    std::string out;
    for (const auto& entry : fakes_->service.log()) {
      if (entry.operation == "heartbeat") continue;
      out += entry.operation + ":" + std::to_string(entry.status) + (entry.rejection.empty() ? "" : "(" + entry.rejection + ")") + " ";
    }
    return out;
  }
  // How many of the demo service's accepted `name` calls were for `rig`.
  std::size_t calls(std::string_view name, const char* rig) const {
    std::size_t n = 0;
    for (const auto& entry : fakes_->service.accepted(name)) {
      if (entry.body.find(std::string("\"rig_id\":\"") + rig + "\"") != std::string::npos) ++n;
    }
    return n;
  }
  std::size_t acquires() const {
    return calls("controller_acquire", testing::kDemoRentedRig) + calls("controller_acquire", testing::kDemoSecondRig);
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
      return found != nullptr && !model_->shell().worker_busy();
    });
    return found;
  }

  // History's applied price change of `rig` from the price `from`,
  // once the refresh has listed it.
  QQuickItem* price_change_row(const char* rig, const std::string& mark, const std::string& from) {
    QQuickItem* found = nullptr;
    pump_until([&] {
      std::vector<QQuickItem*> records;
      if (QQuickItem* list = item(QStringLiteral("price changes"))) testing::find_all(list, QStringLiteral("record row"), records);
      found = nullptr;
      for (QQuickItem* r : records) {
        if (r->property("title").toString() == QStringLiteral("Price change") &&
            r->property("status").toString() == QStringLiteral("Applied") &&
            (r->property("rig").toString() == QStringLiteral("Rig ") + QString::fromLatin1(rig) ||
             r->property("rig").toString().endsWith(QStringLiteral(" \u00b7 Rig ") + QString::fromLatin1(rig))) &&
            r->property("detail").toString().startsWith(QString::fromStdString(mark + from + " \u2192 "))) {
          found = r;
        }
      }
      return found != nullptr && !model_->shell().worker_busy();
    });
    return found;
  }

  // One press of Stop, never greyed while Auto is On whatever the worker
  // is doing, and Auto Off within a few seconds; `writes` is the fake
  // marketplace's listing writes at the press.
  void press_stop_once(std::size_t& writes) {
    QQuickItem* stop = loaded_button(QStringLiteral("stop automatic"), kLongestStepSeconds, false);
    ASSERT_NE(stop, nullptr) << status();
    writes = fakes_->listing_writes().size();
    click_item(stop);
    ASSERT_TRUE(
        pump_until([&] { return !model_->pricing().automatic_pricing_on() && !model_->shell().worker_busy(); }))
        << status() << " | " << model_->pricing().pricing_status_text().toStdString();
  }

  // Stop once, then wait until the stopped cycle's closing has left the
  // status line and the worker is idle: where the manual road begins.
  void stop_and_let_the_cycle_close(std::size_t& writes) {
    ASSERT_NO_FATAL_FAILURE(press_stop_once(writes));
    ASSERT_TRUE(pump_until([&] {
      return !model_->pricing().pricing_status_text().startsWith(kClosingStoppedCycle) && !model_->shell().worker_busy();
    })) << model_->pricing().pricing_status_text().toStdString();
  }

  // After a press that asks for the signed names again: once they and
  // their evidence are shown, the consent switched on and confirmed.
  void confirm_the_names_asked() {
    ASSERT_TRUE(pump_until([&] {
      return model_->preparation().preparation_awaits_names() && model_->preparation().guided_evidence_shown();
    })) << status() << " | " << model_->preparation().guided_evidence_lines().toStdString();
    ASSERT_NO_FATAL_FAILURE(switch_consent_on());
    confirm_consent();
  }

  // The manual review panel, once shown, with its Review and Apply.
  struct ReviewPanel {
    QQuickItem* panel = nullptr;
    QQuickItem* review = nullptr;
    QQuickItem* apply = nullptr;
  };
  void find_review_panel(ReviewPanel& found) {
    found.panel = ready_item(QStringLiteral("manual review"));
    ASSERT_NE(found.panel, nullptr) << status();
    found.review = find_item(found.panel, QStringLiteral("review"));
    found.apply = find_item(found.panel, QStringLiteral("apply"));
    ASSERT_NE(found.review, nullptr);
    ASSERT_NE(found.apply, nullptr);
  }
  // Pricing shown, its advanced controls opened where a start left them
  // closed, then the review panel found.
  void show_review_panel(ReviewPanel& found) {
    show("Pricing");
    if (item(QStringLiteral("manual review")) == nullptr || !item(QStringLiteral("manual review"))->isVisible()) {
      click(QStringLiteral("advanced toggle"));
    }
    ASSERT_NO_FATAL_FAILURE(find_review_panel(found));
  }

  // From a fresh installation through the keys, sign-in, the Market and
  // the display currency, the saved policy and economics, Turn On, the
  // signed names and the owner's consent, to Auto On.
  // Settings, on the new profile: the demo account's key and secret, saved.
  void save_demo_keys() {
    ASSERT_TRUE(pump_until_status(dispatch_texts::kCreated)) << status();
    show("Settings");
    type_into(QStringLiteral("api key"), fakes_->mrr.account().api_key);
    type_into(QStringLiteral("api secret"), fakes_->mrr.account().api_secret);
    click(QStringLiteral("save credentials"));
    ASSERT_TRUE(pump_until([&] { return model_->shell().credentials_saved() && !model_->shell().worker_busy(); }))
        << status();
  }

  // Pricing, advanced: a USD/day policy of $1 to $50 for `rig` under the
  // form's default per-change cap, saved with the owner's economics of it.
  void save_policy_and_economics_of(const char* rig) {
    show("Pricing");
    click(QStringLiteral("advanced toggle"));
    click(QStringLiteral("numeric rig ids toggle"));
    type_into(QStringLiteral("numeric rig ids"), rig);
    type_into(QStringLiteral("minimum usd"), "1");
    type_into(QStringLiteral("maximum usd"), "50");
    EXPECT_EQ(model_->policy().policy_max_change_percent().toDouble(), kCapPercent);
    click(QStringLiteral("save policy"));
    ASSERT_TRUE(pump_until_status("Pricing policy controls were saved locally.")) << status();
    ASSERT_NO_FATAL_FAILURE(save_economics());
  }
  void save_economics() {
    click(QStringLiteral("save economics"));
    ASSERT_TRUE(pump_until([&] {
      return model_->shell().status_text().startsWith(QStringLiteral("Owner economics were saved locally.")) &&
             !model_->shell().worker_busy();
    })) << status();
  }

  void walk_to_automatic_pricing_on() {
    ASSERT_NO_FATAL_FAILURE(save_demo_keys());
    screenshot("01-keys-saved");

    // Sign in: the demo service approves this profile's installation; the
    // next tick checks the new session in.
    ASSERT_FALSE(model_->settings().installation_id().isEmpty());
    click(QStringLiteral("sign in"));
    // The sign-in's sentence, or the one that replaces it once the session is checked.
    ASSERT_TRUE(pump_until([&] {
      return model_->shell().status_text() == QString::fromUtf8(kSignedInText.data(), static_cast<qsizetype>(kSignedInText.size())) ||
             model_->shell().status_text() == QString::fromUtf8(kSignedInVerifiedText);
    })) << status();
    EXPECT_EQ(fakes_->sign_ins.accepted(), 1u);
    ASSERT_TRUE(pump_until([&] { return fakes_->checkins.checkins() >= 1; })) << status();
    screenshot("02-signed-in");

    // Market: the checked-in session started the public feed, whose pages
    // from the fake marketplace list the demo account's rented rig; the
    // sidebar's display currency, moved to EUR with the keyboard, is saved.
    show("Market");
    std::vector<QQuickItem*> listings;
    EXPECT_TRUE(pump_until(
        [&] {
          listings.clear();
          testing::find_all(loaded_.window->contentItem(), QStringLiteral("listing entry"), listings);
          return std::any_of(listings.begin(), listings.end(), [](QQuickItem* entry) {
            return entry->property("rig_id").toString() == QString::fromLatin1(testing::kDemoRentedRig);
          });
        }))
        << listings.size() << " listings; " << model_->market().market_feed_status().toStdString();
    QQuickItem* currency = ready_item(QStringLiteral("display currency"));
    ASSERT_NE(currency, nullptr) << status();
    currency->forceActiveFocus();
    QTest::keyClick(loaded_.window, Qt::Key_Down);
    EXPECT_TRUE(pump_until_status("Display estimates saved in EUR.")) << status();
    EXPECT_EQ(model_->shell().display_currency(), QStringLiteral("EUR"));

    // Pricing, advanced: a USD/day policy for both rigs under the form's
    // default 2 % per-change cap, and the owner's economics of each rig.
    ASSERT_NO_FATAL_FAILURE(save_policy_and_economics_of(testing::kDemoSecondRig));
    // The economics belong to the form's first rig: the rented rig's too.
    type_into(QStringLiteral("numeric rig ids"), testing::kDemoRentedRig);
    ASSERT_EQ(model_->policy().policy_rig_ids(), QString::fromLatin1(testing::kDemoRentedRig));
    ASSERT_NO_FATAL_FAILURE(save_economics());
    screenshot("03-policy-and-economics");

    // Turn On: it prepares every known rig (verification, after the
    // marketplace's pacing on real time) and stops at the signed names. No
    // lease is taken and Auto stays Off until the owner consents.
    click(QStringLiteral("advanced toggle"));
    click(QStringLiteral("turn on Balanced"));
    ASSERT_TRUE(pump_until([&] { return model_->preparation().guided_evidence_shown(); })) << status();
    EXPECT_EQ(model_->preparation().guided_evidence_lines().toStdString(),
              "Rig 101 \u00b7 sha256\nDemo rig two \u00b7 Rig 102 \u00b7 sha256");
    ASSERT_NE(ready_item(QStringLiteral("consent switch")), nullptr) << status();
    EXPECT_EQ(acquires(), 0u);
    EXPECT_FALSE(model_->pricing().automatic_pricing_on());
    screenshot("04-signed-names-and-consent");

    // The progress can be closed and reopened by a click: the flow and its
    // consent come back as they were.
    click(QStringLiteral("close flow"));
    ASSERT_TRUE(pump_until([&] { return item(QStringLiteral("consent switch")) == nullptr; }))
        << status() << "; flow open " << model_->preparation().rig_choice_active();
    QQuickItem* open_progress = loaded_button(QStringLiteral("open progress"));
    ASSERT_NE(open_progress, nullptr) << model_->preparation().pricing_flow_state().toStdString() << "; " << status();
    click_item(open_progress);
    ASSERT_NE(ready_item(QStringLiteral("consent switch")), nullptr) << status();
    EXPECT_EQ(acquires(), 0u);

    ASSERT_NO_FATAL_FAILURE(switch_consent_on());
    confirm_consent();
    ASSERT_TRUE(pump_until(
        [&] {
          return model_->pricing().automatic_pricing_on() &&
                 model_->preparation().pricing_flow_state() == QStringLiteral("complete");
        }))
        << model_->preparation().pricing_flow_state().toStdString() << "; " << status() << " | " << operations();
    EXPECT_EQ(calls("controller_acquire", testing::kDemoRentedRig), 1u);
    EXPECT_TRUE(model_->pricing().pricing_status_text().startsWith(QStringLiteral("Auto On")))
        << model_->pricing().pricing_status_text().toStdString();
    EXPECT_TRUE(fakes_->listing_writes().empty());
    screenshot("05-automatic-pricing-on");
  }

  // Review and Apply by hand as the Pricing page offers them: its refresh
  // (the signed names confirmed once) when it asks for one, Review, then
  // Apply, every pacing sentence waited out on real time, until the status
  // line says the change was applied and settled. `since` is the start the
  // road's log counts the Review's offer from.
  void review_and_apply_by_hand(std::chrono::steady_clock::time_point since) {
    // A start shows the page with its advanced controls closed.
    ReviewPanel found;
    ASSERT_NO_FATAL_FAILURE(show_review_panel(found));
    QQuickItem* review_panel = found.panel;
    QQuickItem* review = found.review;
    QQuickItem* apply = found.apply;
    const auto offered = [&] {
      QQuickItem* refresh = find_item(review_panel, QStringLiteral("refresh for review"));
      return refresh != nullptr && refresh->isVisible() && refresh->isEnabled() ? refresh : nullptr;
    };
    // After a restart two steps come first: the lease the closed program
    // took runs out at the service (at most the longest step), then the
    // controller is taken and the listing read (one step more).
    ASSERT_TRUE(pump_until([&] { return (review->isEnabled() || offered() != nullptr) && !model_->shell().worker_busy(); },
                           2 * kLongestStepSeconds))
        << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
    const auto seconds_since = [&] {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count());
    };
    std::fprintf(stderr, "restart road: %s %lld s after the start\n",
                 review->isEnabled() ? "Review offered" : "the refresh for Review offered", seconds_since());
    if (!review->isEnabled()) {
      click_item(offered());
      ASSERT_NO_FATAL_FAILURE(confirm_the_names_asked());
      ASSERT_TRUE(pump_until([&] { return review->isEnabled() && !model_->shell().worker_busy(); }))
          << status() << " | " << model_->pricing().review_unavailable_text().toStdString();
      std::fprintf(stderr, "restart road: Review offered %lld s after the start\n", seconds_since());
    }
    const QString before = model_->pricing().review_reference_text();
    click_item(review);
    ASSERT_TRUE(pump_until([&] {
      return !model_->shell().worker_busy() &&
             (model_->pricing().review_reference_text() != before ||
              model_->shell().status_text().startsWith(QStringLiteral("Review held")));
    })) << status();
    ASSERT_FALSE(model_->shell().status_text().startsWith(QStringLiteral("Review held"))) << status() << " | "
                                                                                            << operations();
    ASSERT_FALSE(model_->pricing().review_reference_text().isEmpty()) << status();
    const std::size_t writes_before = fakes_->listing_writes().size();
    // One press: a pacing wait the Review outlives is the Apply's own to wait.
    ASSERT_TRUE(pump_until([&] { return apply->isEnabled() && !model_->shell().worker_busy(); })) << status();
    click_item(apply);
    ASSERT_TRUE(pump_until([&] { return model_->shell().status_text().startsWith(QStringLiteral("Applied and settled")); }))
        << status() << " | " << operations();
    EXPECT_EQ(fakes_->listing_writes().size(), writes_before + 1);
    std::fprintf(stderr, "restart road: applied and settled %lld s after the start\n", seconds_since());
  }

  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool pictures_ = true;  // the road's own walk is pictured, once
  QString last_status_;
  QString last_auto_;
  bool last_busy_ = false;
  QString last_flow_;
  struct Seen {
    QQuickItem* item = nullptr;
    QRectF where;
    std::chrono::steady_clock::time_point since;
  } seen_;
  bool last_consent_ = false;
  std::size_t last_writes_ = 0;
  struct ShownWait {
    QString text;
    std::chrono::steady_clock::time_point since;
    bool reported = false;
  };
  std::array<ShownWait, 6> shown_waits_{};
  std::vector<std::string> stood_still_;
  std::array<CountedWait, 6> counting_{};
  std::vector<std::string> rose_;
  std::vector<std::string> statuses_;  // every status line shown, in order
  std::vector<std::string> offered_while_closing_;
  std::vector<std::string> retry_while_confirming_;
  testing::FreshInstallation installation_;
  std::optional<testing::DemoFakes> fakes_;
  DisplayRates rates_;
  std::optional<DisplayFxWorker> fx_;
  AccountEndpoints endpoints_;
  // Made again by each start of the program, as a start makes them.
  std::unique_ptr<WindowModel> model_;
  LoadedWindow loaded_;
  std::unique_ptr<Workspace> workspace_;
  WindowHandlerSettings handler_settings_;
};

}  // namespace bw::road_test
