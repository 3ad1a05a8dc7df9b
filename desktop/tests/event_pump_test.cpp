// The event pump's core: compact layout, a new snapshot shown in the
// window, the progress of the running command, ticks with nothing to do,
// and the rig detail of an adopted listing observation as it ages.
#include <gtest/gtest.h>

#include <QPointer>
#include <QString>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/account/delegated/snapshot_adoption.h"
#include "app/common/command_progress.h"
#include "app/account/rigs/observation_details.h"
#include "app/interfaces/profile_status.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/interfaces/window_texts.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/view_models/advanced_rig_rows.h"
#include "desktop/tests/event_pump_support.h"
#include "desktop/view_models/history_rows.h"
#include "desktop/window_model.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/event_pump.h"
#include "desktop/workspace/market_currency.h"
#include "desktop/workspace/pricing_handlers.h"
#include "desktop/workspace/status_hold.h"
#include "desktop/workspace/status_wait_count.h"
#include "desktop/workspace/worker_cell.h"
#include "testing/worker_driver/detached_worker.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

// The width is divided by the scale before it is compared with 900: 1798 at scale 2 is 899 logical
// pixels and compact, while 1800 at scale 2 is exactly 900 and not.
TEST(EventPump, CompactBelow900LogicalPixels) {
  struct Case {
    double width;
    double scale;
    // An empty optional means the geometry gives no answer, which is a third result beside compact
    // and wide. The cases expect it for a zero width and for a scale that is zero, negative,
    // infinite or not a number.
    std::optional<bool> compact;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& c : {Case{899, 1, true}, Case{900, 1, false}, Case{1798, 2, true}, Case{1800, 2, false},
                        Case{0, 1, std::nullopt}, Case{1000, 0, std::nullopt}, Case{1000, -1, std::nullopt},
                        Case{1000, nan, std::nullopt}, Case{1000, inf, std::nullopt}}) {
    EXPECT_EQ(compact_layout_for(c.width, c.scale), c.compact) << c.width << " at " << c.scale;
  }
}

// The table's rows set at most one flag, and NoProfile and WorkerStopped set none. Checking the
// four flags together also catches a status that raises its own flag and a second one with it.
TEST(EventPump, SnapshotProfileStatusSetsExactlyItsFlag) {
  struct Case {
    WorkerProfileStatus status;
    bool needs_input, open, attention, migration;
  };
  for (const auto& c : {Case{WorkerProfileStatus::NoProfile, false, false, false, false},
                        Case{WorkerProfileStatus::CreateOrChoose, true, false, false, false},
                        Case{WorkerProfileStatus::Open, false, true, false, false},
                        Case{WorkerProfileStatus::TransferNeeded, false, false, false, true},
                        Case{WorkerProfileStatus::NeedsAttention, false, false, true, false},
                        Case{WorkerProfileStatus::WorkerStopped, false, false, false, false}}) {
    // A new window for each row keeps a flag raised by one status from being read as the result of
    // the next.
    WindowModel window;
    WorkerSnapshot snapshot = empty_worker_snapshot();
    snapshot.profile_status = status_byte(c.status);
    show_worker_snapshot(window, snapshot, false);
    // The numeric code is kept for the failure message, where it tells which row of the table
    // failed.
    const int status = status_byte(c.status);
    EXPECT_EQ(window.settings().profile_needs_input(), c.needs_input) << status;
    EXPECT_EQ(window.shell().profile_open(), c.open) << status;
    EXPECT_EQ(window.settings().profile_needs_attention(), c.attention) << status;
    EXPECT_EQ(window.settings().migration_needed(), c.migration) << status;
  }
}

// Two snapshots go to the same window, so the second half tests what a snapshot with empty fields
// does to values already shown: an empty generation replaces the old text with a dash, while an
// empty migration folder leaves the old path standing.
TEST(EventPump, SnapshotTextsCurrencyAndRevision) {
  WindowModel window;
  WorkerSnapshot snapshot = empty_worker_snapshot();
  snapshot.status_text = "Profile open.";
  snapshot.display_currency = DisplayCurrencyChoice::GBP;
  snapshot.credentials_configured = true;
  snapshot.profile_generation = 17;
  snapshot.interrupted_migration_folder = "/opt/brackenway/data/migration-1";
  // The last argument is the busy flag. It arrives beside the snapshot, not inside it, and comes
  // out as worker_busy.
  show_worker_snapshot(window, snapshot, true);
  EXPECT_TRUE(window.shell().worker_busy());
  EXPECT_EQ(window.shell().status_text(), QStringLiteral("Profile open."));
  EXPECT_EQ(window.shell().display_currency(), QStringLiteral("GBP"));
  EXPECT_TRUE(window.shell().credentials_saved());
  EXPECT_EQ(window.shell().profile_revision_text(), QStringLiteral("17"));
  EXPECT_EQ(window.settings().recovery_folder(), QStringLiteral("/opt/brackenway/data/migration-1"));

  snapshot.profile_generation.reset();
  snapshot.interrupted_migration_folder.reset();
  snapshot.display_currency = static_cast<DisplayCurrencyChoice>(9);  // unknown codes show USD
  show_worker_snapshot(window, snapshot, false);
  EXPECT_EQ(window.shell().profile_revision_text(), QStringLiteral("\u2014"));
  EXPECT_EQ(window.shell().display_currency(), QStringLiteral("USD"));
  EXPECT_EQ(window.settings().recovery_folder(), QStringLiteral("/opt/brackenway/data/migration-1"));  // kept
}

// Builds the inputs of one tick. The formatter ignores the time it is given and returns a fixed
// text, so the results do not depend on the machine's clock or time zone. steady_now keeps its
// default here; tests of holds and countdowns set it on the returned value.
PumpInputs inputs(WindowGeometry geometry) {
  return {geometry, {}, [](std::uint64_t) { return std::string("2026-12-19 17:30"); }};
}

// A workspace together with the worker's ends of both channels, so that a test can play the worker
// by hand: it takes commands out and sends events in. The ends are optionals because resetting
// events is how a test makes the worker end.
struct Rig {
  std::optional<CommandChannel::Receiver> commands;
  std::optional<EventChannel::Sender> events;
  std::unique_ptr<Workspace> workspace;
};

// Splits a detached handle in two: the channel ends stay with the test and the handle goes into
// the workspace's cell, where the pump and the command senders find it. An event sent by a test
// waits in the channel until the next pump.
std::unique_ptr<Rig> rig_with_worker() {
  auto rig = std::make_unique<Rig>();
  DetachedHandle detached = make_bare_detached_handle();
  rig->commands.emplace(std::move(detached.commands));
  rig->events.emplace(std::move(detached.events));
  rig->workspace = std::make_unique<Workspace>();
  rig->workspace->worker.put(std::move(detached.handle));
  return rig;
}

// One pump of the window at `now` on its steady clock, as its timer runs it.
void pump_at(WindowModel& window, Rig& rig, std::chrono::milliseconds now) {
  // 1100 pixels at scale 1 lies above the compact limit of 900, so the layout stays wide in these
  // tests.
  PumpInputs at = inputs({1100, 1});
  at.steady_now = now;
  pump_worker_events(QPointer<WindowModel>(&window), at, *rig.workspace);
}

// Follows one command through its life: sending makes the window busy, a pump with no event shows
// the progress text, and the event with the command's own sequence number ends it and shows its
// snapshot.
TEST(EventPump, CompletedCommandClearsBusyAndShowsItsSnapshot) {
  auto rig = rig_with_worker();
  WindowModel window;
  send_workspace_command(window, rig->workspace->worker, RefreshProfile{});
  ASSERT_TRUE(window.shell().worker_busy());
  const QPointer<WindowModel> weak(&window);

  // Running: the progress line follows the command.
  set_command_progress(static_cast<DetachedWorker*>(rig->workspace->worker.borrow().worker())->held_control(), "Refreshing owned rigs\u2026", std::nullopt);
  // No event has been sent yet, so this pump can take the progress text only from the control that
  // the running command shares with the worker.
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  EXPECT_TRUE(window.shell().worker_busy());
  EXPECT_EQ(window.shell().progress_text(), QStringLiteral("Refreshing owned rigs\u2026"));

  // The 1 is the sequence number of the first command sent through this worker, and it is what
  // marks the event as that command's completion. Events numbered 0 elsewhere in these tests are
  // background snapshots that complete nothing.
  WorkerEvent done{empty_worker_snapshot(), 1};
  done.snapshot.status_text = "Owned rigs refreshed.";
  // The first field, rec-9, is the reference the pricing model must show after the pump.
  done.snapshot.pricing_controls.latest_signed_target = LatestSignedTarget{"rec-9", "42", "BTC", "Signed.", "0.0001", 0};
  ASSERT_EQ(rig->events->try_send(done), SendOutcome::Accepted);
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  EXPECT_FALSE(window.shell().worker_busy());
  EXPECT_EQ(window.shell().status_text(), QStringLiteral("Owned rigs refreshed."));
  EXPECT_FALSE(window.settings().stop_available());
  EXPECT_EQ(window.pricing().review_reference_text(), QStringLiteral("rec-9")) << "what Apply sends back";
}

// The window knows which command runs, so that only the controls it makes
// unavailable grey; a press refused meanwhile says so beside its progress.
// The end of the command is written after everything its outcome changed:
// Review and Apply, which the settled Apply takes away, are never enabled
// in between.
TEST(EventPump, ACommandsEndIsShownWithWhatItsOutcomeChanged) {
  auto rig = rig_with_worker();
  WindowModel window;
  const QPointer<WindowModel> weak(&window);
  // A background snapshot comes first to enable both buttons. Without it can_review and can_apply
  // would have nothing to lose when the Apply ends, and the recorder below would prove nothing.
  WorkerEvent reviewed{empty_worker_snapshot(), 0};
  reviewed.snapshot.pricing_controls.readiness_flag_4 = true;
  reviewed.snapshot.pricing_controls.readiness_flag_5 = true;
  ASSERT_EQ(rig->events->try_send(reviewed), SendOutcome::Accepted);
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  // An assertion and not an expectation, because the rest of the test means something only if both
  // buttons start out enabled.
  ASSERT_TRUE(window.pricing().can_review() && window.pricing().can_apply());

  send_workspace_command(window, rig->workspace->worker, PricingControl{ApplyReviewedPrice{"rec-1", 5}});
  EXPECT_EQ(window.shell().running_command(), QStringLiteral("apply"));
  // The Apply is still running, so this second command is refused. The refusal must write its own
  // text without touching running_command, which the next two checks confirm.
  send_workspace_command(window, rig->workspace->worker, RefreshProfile{});
  EXPECT_EQ(window.shell().busy_refusal_text(), QString::fromUtf8(kWaitForOperationText));
  EXPECT_EQ(window.shell().running_command(), QStringLiteral("apply")) << "the refused one never ran";

  // Review and Apply read as enabled while either of them is false or a
  // command that greys them runs: the order of the writes tells.
  std::vector<std::string> enabled_between;
  // Runs inside the change signals and so sees the window between two writes of one pump. If
  // running_command were cleared while can_apply was still true, the running_commandChanged slot
  // would find apply_on true and record that name. With the flags cleared first, no slot finds a
  // button enabled.
  const auto read = [&](const char* what) {
    const bool review_on = window.pricing().can_review() && window.shell().running_command() != QLatin1String("apply");
    const bool apply_on = window.pricing().can_apply() && window.shell().running_command() != QLatin1String("apply");
    if (review_on || apply_on) enabled_between.push_back(what);
  };
  // The slots are connected after the Apply was sent, so only the writes of the completing pump
  // reach the recorder.
  QObject::connect(&window.pricing(), &PricingModel::can_reviewChanged, [&] { read("can_review"); });
  QObject::connect(&window.pricing(), &PricingModel::can_applyChanged, [&] { read("can_apply"); });
  QObject::connect(&window.shell(), &ShellModel::running_commandChanged, [&] { read("running_command"); });
  QObject::connect(&window.shell(), &ShellModel::worker_busyChanged, [&] { read("worker_busy"); });
  // This empty snapshot has neither readiness flag set, and it bears the number of the command
  // last sent, so a single event both takes the buttons away and ends the command.
  WorkerEvent settled{empty_worker_snapshot(), rig->workspace->worker.borrow().worker()->last_sequence()};
  ASSERT_EQ(rig->events->try_send(settled), SendOutcome::Accepted);
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(enabled_between.empty()) << "enabled after the write of " << enabled_between.front();
  EXPECT_FALSE(window.shell().worker_busy());
  EXPECT_EQ(window.shell().running_command(), QString());
  EXPECT_EQ(window.shell().busy_refusal_text(), QString()) << "the refusal is no news once the command ended";
}

// A command waiting out the send pacing shows the seconds left, counted on
// the window's clock while the worker, busy waiting, publishes nothing.
TEST(EventPump, ACommandsPacingWaitCountsDownOnItsProgressLine) {
  // The wait is announced once and the first tick that sees it fixes the deadline: 36 s at clock
  // 20 s gives 56 s. At 30 s the line shows 26 s, and at 60 s the wait is over.
  auto rig = rig_with_worker();
  WindowModel window;
  send_workspace_command(window, rig->workspace->worker, RefreshProfile{});
  ASSERT_TRUE(window.shell().worker_busy());
  std::chrono::milliseconds now{20'000};
  const auto tick = [&] { pump_at(window, *rig, now); };
  const CommandControl& control =
      static_cast<DetachedWorker*>(rig->workspace->worker.borrow().worker())->held_control();
  set_command_progress(control, "Reading the listing back\u2026", std::nullopt);
  // announce_pacing_wait takes no control as an argument. This object, built from the control
  // beforehand, is what ties the announcement to the command whose progress the window reads.
  RunningCommand running(control);
  announce_pacing_wait(36);
  tick();
  const QString waiting = QStringLiteral("Waiting for the marketplace's send pacing before the next request \u00b7 ");
  EXPECT_EQ(window.shell().progress_text(), waiting + QStringLiteral("36s left"));
  now += std::chrono::seconds(10);
  tick();
  EXPECT_EQ(window.shell().progress_text(), waiting + QStringLiteral("26s left"));
  now += std::chrono::seconds(30);
  tick();
  // chopped(3) removes the separator, a space, a middle dot and a space, so that a passed wait
  // leaves the bare sentence with no dangling dot.
  EXPECT_EQ(window.shell().progress_text(), waiting.chopped(3)) << "a passed wait names no seconds";
  // Announcing 0 ends the wait, and the progress text set before it comes back without being set
  // again.
  announce_pacing_wait(0);
  tick();
  EXPECT_EQ(window.shell().progress_text(), QStringLiteral("Reading the listing back\u2026"));
}

// The status line keeps the owner's own outcome readable while the worker
// publishes in the background, on a steady clock the test moves.
class StatusLineHoldTest : public ::testing::Test {
 protected:
  std::unique_ptr<Rig> rig = rig_with_worker();
  WindowModel window;
  // Tests move this value by hand; it reaches the window only through tick, so time passes for the
  // hold exactly when a test ticks.
  std::chrono::milliseconds now{50'000};

  // Runs one pump at the current value of now. Events published since the last tick are taken in
  // here and not before.
  void tick() {
    PumpInputs at = inputs({1100, 1});
    at.steady_now = now;
    pump_worker_events(QPointer<WindowModel>(&window), at, *rig->workspace);
  }
  // Queues one event without showing it; a tick must follow. Sequence 0 stands for a background
  // publication, and a command's own number completes that command. The profile counts as open
  // unless a test says otherwise.
  void publish(std::uint64_t sequence, std::string text,
               WorkerProfileStatus status = WorkerProfileStatus::Open) {
    WorkerEvent event{empty_worker_snapshot(), sequence};
    event.snapshot.status_text = std::move(text);
    event.snapshot.profile_status = status_byte(status);
    // A fatal assertion returns from this helper only, not from the test that called it, and needs
    // a helper that returns void.
    ASSERT_EQ(rig->events->try_send(event), SendOutcome::Accepted);
  }
  // The owner's command, accepted and completed with its sentence.
  void complete_command(std::string text) {
    // The order matters: the command must be sent before last_sequence is read, since the
    // completion has to bear that command's number, and the final tick is what shows the sentence
    // and starts its hold.
    send_workspace_command(window, rig->workspace->worker, RefreshProfile{});
    // Takes the command out of the channel as a worker would. A later try_receive in the same test
    // then finds the next command and not this one.
    ASSERT_TRUE(rig->commands->try_receive().value.has_value());
    publish(rig->workspace->worker.borrow().worker()->last_sequence(), std::move(text));
    tick();
  }
  QString shown() const { return window.shell().status_text(); }
};

// The hold runs from the tick that showed the outcome. A background sentence arriving meanwhile is
// kept, not dropped, and appears on the first tick at or after the end without being published
// again.
TEST_F(StatusLineHoldTest, AnOutcomeOutlastsBackgroundSentencesUntilTheHoldEnds) {
  tick();  // the start-up sentence is nobody's outcome
  complete_command("Signed in.");
  EXPECT_EQ(shown(), QStringLiteral("Signed in."));

  now += std::chrono::seconds(2);
  publish(0, "Public market pacing: next page in 4 s.");
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Signed in.")) << "a background refresh waits";

  // Goes back to the moment of the outcome and from there to one millisecond before the hold ends.
  // The next step adds that millisecond, so the two ticks test both sides of the limit: still held
  // before it, released exactly on it.
  now = now - std::chrono::seconds(2) + kOwnOutcomeHold - std::chrono::milliseconds(1);
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Signed in."));
  now += std::chrono::milliseconds(1);
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Public market pacing: next page in 4 s.")) << "the waiting one shows at the end";

  // After the hold, background sentences show at once again.
  publish(0, "Automatic pricing checked fresh evidence.");
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Automatic pricing checked fresh evidence."));
}

TEST_F(StatusLineHoldTest, ANewerOutcomeReplacesTheHeldOneAtOnceAndIsHeldItself) {
  tick();
  complete_command("Review ready: Apply in 8 s.");
  // One second in, the first outcome is still held, so the second can appear only because an
  // outcome of the owner's own passes the hold.
  now += std::chrono::seconds(1);
  complete_command("Owned rigs refreshed.");
  EXPECT_EQ(shown(), QStringLiteral("Owned rigs refreshed."));

  // A refusal the window writes itself is an outcome too.
  send_workspace_command(window, rig->workspace->worker, RefreshProfile{});
  ASSERT_TRUE(rig->commands->try_receive().value.has_value());
  // The command sent just before is still unanswered, so this one is refused, and the refusal is
  // written to the status line at once, without a pump.
  send_workspace_command(window, rig->workspace->worker, RefreshProfile{});
  EXPECT_EQ(shown(), QString::fromUtf8(kWaitForOperationText));
  // The refusal was written outside the pump, where no clock is at hand. This tick notices the new
  // sentence and starts its hold, so three seconds later the background sentence must still wait.
  tick();
  now += std::chrono::seconds(3);
  publish(0, "Public market pacing: next page in 4 s.");
  tick();
  EXPECT_EQ(shown(), QString::fromUtf8(kWaitForOperationText)) << "held from the tick that saw it";
}

TEST_F(StatusLineHoldTest, AFaultOrAStoppedWorkerIsNeverHeldBack) {
  tick();
  complete_command("Signed in.");
  now += std::chrono::seconds(1);
  // The event is a background one like those that are held back elsewhere; what lets it through
  // one second into the hold is its NeedsAttention status.
  publish(0, "Saved profile access needs attention.", WorkerProfileStatus::NeedsAttention);
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Saved profile access needs attention."));

  complete_command("Profile open.");
  // Destroying the sender closes the channel. The pump reads that as the end of the worker and
  // replaces even an outcome shown a moment ago.
  rig->events.reset();  // the worker ends
  tick();
  EXPECT_EQ(shown(), QString::fromUtf8(kWorkerStoppedText));
}

// Compares two kinds of outcome against the same background sentence: the Apply's stays after ten
// usual holds, while the refresh that replaces it gives way after one.
TEST_F(StatusLineHoldTest, AnApplyOutcomeStaysUntilTheOwnersNextAction) {
  // An open profile with a reviewed target, as the worker publishes it.
  WorkerEvent reviewed{empty_worker_snapshot(), 0};
  reviewed.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
  reviewed.snapshot.profile_generation = 4;
  reviewed.snapshot.status_text = "Review ready.";
  reviewed.snapshot.pricing_controls.latest_signed_target = LatestSignedTarget{"rec-9", "101", "BTC", "", "0.0001", 0};
  ASSERT_EQ(rig->events->try_send(reviewed), SendOutcome::Accepted);
  tick();
  // The target has to be in the window before Apply is pressed, because the action sends back the
  // reference shown there.
  ASSERT_EQ(window.pricing().review_reference_text(), QStringLiteral("rec-9"));

  // Goes through the button's handler instead of send_workspace_command, so the test covers the
  // path by which the window learns that the outcome to come is an Apply's.
  handle_pricing_controls_action(QPointer<WindowModel>(&window), *rig->workspace, QStringLiteral("apply"));
  ASSERT_TRUE(rig->commands->try_receive().value.has_value());
  publish(rig->workspace->worker.borrow().worker()->last_sequence(), "Applied and settled rig 101 at 0.000102.");
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Applied and settled rig 101 at 0.000102."));

  // The background sentence arrives while even a usual hold would keep it back. The following step
  // of ten holds then shows that the waiting sentence is not released at the usual end.
  now += std::chrono::seconds(7);
  publish(0, "Owner refresh pacing: next read in 30 s.");
  tick();
  now += kOwnOutcomeHold * 10;
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Applied and settled rig 101 at 0.000102.")) << "long after the usual hold";

  complete_command("Owned rigs refreshed.");
  EXPECT_EQ(shown(), QStringLiteral("Owned rigs refreshed.")) << "the next action's outcome replaces it";
  // Moves exactly to the end of the refresh's hold, the first moment at which a background
  // sentence may replace it.
  now += kOwnOutcomeHold;
  publish(0, "Owner refresh pacing: next read in 30 s.");
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Owner refresh pacing: next read in 30 s.")) << "other outcomes keep the usual hold";
}

// An Apply whose outcome was left unsettled (a full disk during its
// readback) is held on the line until the owner acts; once the worker's own
// reconciliation settles it, the line says so at once, as the Review panel
// does, instead of still saying it is not settled.
TEST_F(StatusLineHoldTest, AnUnsettledApplyGivesWayToItsReconciliation) {
  // The same starting point as for a settled Apply: an open profile, a generation and a signed
  // target, which the apply action needs before it can send.
  WorkerEvent reviewed{empty_worker_snapshot(), 0};
  reviewed.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
  reviewed.snapshot.profile_generation = 4;
  reviewed.snapshot.pricing_controls.latest_signed_target = LatestSignedTarget{"rec-9", "101", "BTC", "", "0.0001", 0};
  ASSERT_EQ(rig->events->try_send(reviewed), SendOutcome::Accepted);
  tick();
  handle_pricing_controls_action(QPointer<WindowModel>(&window), *rig->workspace, QStringLiteral("apply"));
  ASSERT_TRUE(rig->commands->try_receive().value.has_value());
  const std::string unsettled =
      "Apply held: The listing change was sent once, but its outcome is not settled yet. It will be reconciled "
      "before the next pricing action; nothing will be sent twice.";
  publish(rig->workspace->worker.borrow().worker()->last_sequence(), unsettled);
  tick();
  // An assertion, since the checks below compare what replaces this sentence and what does not.
  ASSERT_EQ(shown(), QString::fromStdString(unsettled));

  now += std::chrono::seconds(5);
  publish(0, "Owner refresh pacing: next read in 30 s.");
  tick();
  EXPECT_EQ(shown(), QString::fromStdString(unsettled)) << "other background sentences still wait";

  // Eleven seconds after the outcome a usual hold would be over, so the background sentence from
  // before is still waiting only because an Apply's outcome is held longer.
  now += std::chrono::seconds(6);
  WorkerEvent reconciled{empty_worker_snapshot(), 0};
  reconciled.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
  reconciled.snapshot.status_text = "The interrupted Apply was reconciled: the listing change was settled.";
  // Apart from its sentence, this count is the one field in which the snapshot differs in kind
  // from the background one above. That one was held back; this one replaces the outcome on the
  // next tick.
  reconciled.snapshot.applies_reconciled = 1;
  ASSERT_EQ(rig->events->try_send(reconciled), SendOutcome::Accepted);
  tick();
  EXPECT_EQ(shown(), QStringLiteral("The interrupted Apply was reconciled: the listing change was settled."));
  now += kOwnOutcomeHold * 10;
  tick();
  EXPECT_EQ(shown(), QStringLiteral("The interrupted Apply was reconciled: the listing change was settled."));
}

// The shared API budget's wait counts down on the line: the worker names it
// once, and writing the same sentence again does not start it anew.
TEST_F(StatusLineHoldTest, ABudgetWaitCountsDownAndASentenceOfItsOwnStartsAnew) {
  tick();
  const std::string opening(kBudgetWaitOpening);
  const QString wait = QString::fromStdString(opening);
  const QString tail = QStringLiteral("). Nothing was sent; try again after the wait.");
  complete_command(opening + "2m 30s). Nothing was sent; try again after the wait.");
  EXPECT_EQ(shown(), wait + QStringLiteral("2m 30s") + tail);
  now += std::chrono::milliseconds(1500);
  tick();
  EXPECT_EQ(shown(), wait + QStringLiteral("2m 29s") + tail) << "rounded up";
  now += std::chrono::seconds(20);
  publish(0, opening + "2m 30s). Nothing was sent; try again after the wait.");
  tick();
  EXPECT_EQ(shown(), wait + QStringLiteral("2m 9s") + tail) << "the same sentence again keeps its deadline";
  // Goes well past the 150 s of the wait. The words inside the brackets change and the rest of the
  // sentence stays.
  now += std::chrono::minutes(5);
  tick();
  EXPECT_EQ(shown(), wait + QStringLiteral("wait over") + tail) << "a passed wait is not a wait of 0s";

  // The cycle's own sentence of the wait is counted as well, from its own start.
  publish(0, "Automatic pricing: " + opening + "36s) before its next listing write.");
  tick();
  now += std::chrono::seconds(10);
  tick();
  EXPECT_EQ(shown(),
            QStringLiteral("Automatic pricing: ") + wait + QStringLiteral("26s) before its next listing write."));
  publish(0, "Automatic pricing checked fresh evidence.");
  now += std::chrono::seconds(1);
  tick();
  EXPECT_EQ(shown(), QStringLiteral("Automatic pricing checked fresh evidence.")) << "other sentences stand as written";
}

// A wait the worker names while an outcome is held (Confirm's sentence,
// then the preparation's budget wait) counts from when it arrived, not
// from when the hold lets the line show it: the line reaches its end when
// the worker's step comes, and a new wait the step meets then does not
// read as the old count jumping back up.
TEST_F(StatusLineHoldTest, AWaitNamedDuringAHoldCountsFromWhenItArrived) {
  tick();
  complete_command("Rig names confirmed for this exact preparation.");
  const std::string opening = "Preparing snapshot: " + std::string(kBudgetWaitOpening);
  now += std::chrono::seconds(1);
  publish(0, opening + "36s). No read was resent.");
  tick();
  ASSERT_EQ(shown(), QStringLiteral("Rig names confirmed for this exact preparation."));
  now += kOwnOutcomeHold;
  tick();
  EXPECT_EQ(shown().toStdString(), opening + "28s). No read was resent.");
  // 8 s and 28 s make up the 36 s exactly, and a wait whose deadline is reached, not only passed,
  // reads as over.
  now += std::chrono::seconds(28);
  tick();
  EXPECT_EQ(shown().toStdString(), opening + "wait over). No read was resent.");
}

// The texts beside the status line count their waits down the same way,
// and a text that names none, or names it in another form, stands as written.
TEST(StatusWaitCount, TextsBesideTheLineCountTheirWaitsDown) {
  using std::chrono::milliseconds;
  const std::string opening(kBudgetWaitOpening);
  struct Case {
    std::string published;
    milliseconds after;
    std::string shown;
  };
  const std::string owner = "Saved data remains visible; the read-only owner refresh will retry automatically in ";
  const std::string verification =
      "Protecting the previous MiningRigRentals request or shared rate limit. Retry in ";
  const std::string lease = "Waiting ";
  const std::string lease_tail =
      " for this session's prior controller lease to expire before reacquiring it. No controller or price request "
      "was sent.";
  // Remaining time is rounded up: 25 s less 12.5 s shows 13, and 32 s less 31.2 s shows 1. The
  // unit follows the number, so 1 takes the singular. When the wait is over, the phrase with the
  // number becomes "now" or, for the lease, disappears. Forms that are not recognised, such as "36
  // s)" or "soon", come back unchanged.
  const std::vector<Case> cases = {
      {"Preparing snapshot: " + opening + "36s). No read was resent.", milliseconds(12'000),
       "Preparing snapshot: " + opening + "24s). No read was resent."},
      {owner + "25 seconds.", milliseconds(12'500), owner + "13 seconds."},
      {owner + "25 seconds.", milliseconds(24'000), owner + "1 second."},
      {owner + "2 seconds.", milliseconds(60'000),
       "Saved data remains visible; the read-only owner refresh will retry automatically now."},
      {owner + "1 second.", milliseconds(0), owner + "1 second."},
      {owner + "soon.", milliseconds(5'000), owner + "soon."},
      {"Preparing snapshot: " + opening + "36 s). No read was resent.", milliseconds(5'000),
       "Preparing snapshot: " + opening + "36 s). No read was resent."},
      {"Owned rigs refreshed.", milliseconds(5'000), "Owned rigs refreshed."},
      {verification + "32 seconds; no new provider call was sent.", milliseconds(31'200),
       verification + "1 second; no new provider call was sent."},
      {verification + "32 seconds; no new provider call was sent.", milliseconds(32'000),
       "Protecting the previous MiningRigRentals request or shared rate limit. Retry now; no new provider call was "
       "sent."},
      // A wait the worker names as 0 is over already.
      {"Preparing snapshot: " + opening + "0s). No read was resent.", milliseconds(0),
       "Preparing snapshot: " + opening + "wait over). No read was resent."},
      {lease + "40 seconds" + lease_tail, milliseconds(15'000), lease + "25 seconds" + lease_tail},
      {lease + "40 seconds" + lease_tail, milliseconds(40'000), "Waiting" + lease_tail},
      // "Waiting" alone, or another wait in seconds, is not the lease's.
      {"Waiting 40 seconds for the marketplace.", milliseconds(15'000), "Waiting 40 seconds for the marketplace."},
  };
  for (const Case& c : cases) {
    // A fresh count for each case, because several cases share one published text and would
    // otherwise go on with the deadline of the case before.
    TextWaitCount count;
    const QString published = QString::fromStdString(c.published);
    const milliseconds start(1'000'000);
    // With no time to pass, the call below is itself the first one. The check is left out for
    // these cases because a wait named as 0s reads as over from its first call and does not come
    // back as published.
    if (c.after.count() != 0) {
      EXPECT_EQ(count_text_wait(published, count, start), published) << c.published;
    }
    EXPECT_EQ(count_text_wait(published, count, start + c.after).toStdString(), c.shown) << c.published;
  }
  // Written again unchanged, the text keeps its deadline; a new one starts anew.
  TextWaitCount count;
  // Named at 0 s, the deadline is 25 s, so 15 s remain at 10 s. The second text is first seen at
  // 11 s and ends at 47 s, which leaves 6 s at 41 s.
  const QString first = QString::fromStdString(owner + "25 seconds.");
  count_text_wait(first, count, milliseconds(0));
  EXPECT_EQ(count_text_wait(first, count, milliseconds(10'000)).toStdString(), owner + "15 seconds.");
  const QString other = QString::fromStdString(owner + "36 seconds.");
  EXPECT_EQ(count_text_wait(other, count, milliseconds(11'000)).toStdString(), owner + "36 seconds.");
  EXPECT_EQ(count_text_wait(other, count, milliseconds(41'000)).toStdString(), owner + "6 seconds.");
}

// The owner refresh's paced retry counts down on the Overview where its
// label is shown, while the worker, busy or idle, writes it only once.
TEST_F(StatusLineHoldTest, TheOwnerRefreshRetryCountsDownWhereItIsShown) {
  const std::string label =
      "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner refresh will retry "
      "automatically in ";
  WorkerEvent event{empty_worker_snapshot(), 0};
  event.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
  // The wait is in the rigs' label and not in the status text, so this tests the count on the
  // Overview's own text. The event is sent once; the later ticks find nothing new and must count
  // by the clock alone.
  event.snapshot.known_rigs.label = label + "25 seconds.";
  ASSERT_EQ(rig->events->try_send(event), SendOutcome::Accepted);
  tick();
  EXPECT_EQ(window.rigs().owner_status_text().toStdString(), label + "25 seconds.");
  // 25 s less 12 s leaves 13 s. The 30 s after that pass the deadline, and the number gives way to
  // "now".
  now += std::chrono::seconds(12);
  tick();
  EXPECT_EQ(window.rigs().owner_status_text().toStdString(), label + "13 seconds.");
  now += std::chrono::seconds(30);
  tick();
  EXPECT_EQ(window.rigs().owner_status_text().toStdString(),
            "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner refresh will "
            "retry automatically now.");
}

// Every wait the status line shows counts down there too, whatever form
// the worker names it in: the worker writes the owner refresh's paced label
// onto the line again on each of its steps, unchanged.
TEST_F(StatusLineHoldTest, EveryWaitOnTheLineCountsDown) {
  const std::string owner =
      "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner refresh will retry "
      "automatically in ";
  const std::string lease = "Rig 101: Waiting ";
  const std::string lease_tail =
      " for this session's prior controller lease to expire before reacquiring it. No controller or price request "
      "was sent.";
  struct Case {
    std::string published;
    std::chrono::seconds after;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {owner + "21 seconds.", std::chrono::seconds(13), owner + "8 seconds."},
      {owner + "36 seconds.", std::chrono::seconds(35), owner + "1 second."},
      {owner + "36 seconds.", std::chrono::seconds(60),
       "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner refresh will retry "
       "automatically now."},
      {lease + "90 seconds" + lease_tail, std::chrono::seconds(30), lease + "60 seconds" + lease_tail},
  };
  tick();
  for (const Case& c : cases) {
    publish(0, c.published);
    tick();
    EXPECT_EQ(shown().toStdString(), c.published);
    // Republished unchanged halfway, as the worker's steps do.
    now += c.after / 2;
    publish(0, c.published);
    tick();
    // Half of a whole number of seconds is cut down, so the remainder is added here and not the
    // same half twice: 13 s is moved on as 6 s and then 7 s.
    now += c.after - c.after / 2;
    tick();
    EXPECT_EQ(shown().toStdString(), c.shown) << c.published;
    // A sentence without a wait ends the old count before the next case. The second and third
    // cases publish the same text, so without this the third would go on with the second's
    // deadline and not start at 36 seconds.
    publish(0, "Owned rigs refreshed.");
    tick();
  }
}

TEST(StatusWaitCount, ReadsTheDurationsTheWindowShows) {
  // The values are sums of the parts: 5m 3s is 300 + 3, and 3d 4h is 259200 + 14400 = 273600. The
  // closing bracket is required and what follows it is ignored. A space before the unit, two
  // spaces between parts, an unknown unit or a part without a number gives no result.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"42s). No read", 42},    {"5m 3s)", 303},      {"2h 0m)", 7200}, {"3d 4h)", 273'600},
      {"0s)", 0},               {"36s", std::nullopt}, {")", std::nullopt}, {"5 m)", std::nullopt},
      {"12x)", std::nullopt},   {"m 3s)", std::nullopt}, {"5m  3s)", std::nullopt},
      // Nine digits a part at most, and no sign.
      {"999999999s)", 999'999'999}, {"1000000000s)", std::nullopt}, {"-5s)", std::nullopt}, {"+5s)", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_shown_wait(text), seconds) << text;
}

// Uses inputs without steady_now, unlike the fixture's tick. The outcome is shown by the first
// pump, and the background sentence replaces it on the second, where the hold would have kept it
// back with a clock.
TEST_F(StatusLineHoldTest, WithoutASteadyClockNothingIsHeld) {
  send_workspace_command(window, rig->workspace->worker, RefreshProfile{});
  ASSERT_TRUE(rig->commands->try_receive().value.has_value());
  // The command above is the first one sent by this fixture's worker, so its number is 1.
  publish(1, "Signed in.");
  pump_worker_events(QPointer<WindowModel>(&window), inputs({1100, 1}), *rig->workspace);
  publish(0, "Public market pacing: next page in 4 s.");
  pump_worker_events(QPointer<WindowModel>(&window), inputs({1100, 1}), *rig->workspace);
  EXPECT_EQ(shown(), QStringLiteral("Public market pacing: next page in 4 s."));
}

TEST(EventPump, WorkerThatEndsShowsTheStoppedSentence) {
  auto rig = rig_with_worker();
  WindowModel window;
  // No command is running here, so the end of the worker is noticed from the closed channel alone
  // and not from an answer that fails to come.
  rig->events.reset();  // the worker's end is gone
  pump_worker_events(QPointer<WindowModel>(&window), inputs({1100, 1}), *rig->workspace);
  EXPECT_EQ(window.shell().status_text(), QString::fromUtf8(kWorkerStoppedText));
  EXPECT_FALSE(window.shell().worker_busy());
}

// Counts change signals in two situations: ticks with an empty channel, and a new event whose
// contents equal what is shown. Neither may write, since a write would make the views bound to
// these models update for nothing.
TEST(EventPump, ATickWithNothingNewWritesNothing) {
  auto rig = rig_with_worker();
  WindowModel window;
  const QPointer<WindowModel> weak(&window);
  // Builds the event anew on each call, so the second snapshot is equal to the first in value but
  // shares no object with it. That makes the pump compare contents.
  const auto periodic = [] {
    WorkerEvent tick{empty_worker_snapshot(), 0};  // the worker's periodic snapshot
    tick.snapshot.history.activity_rows = {{"a1", "7", "Rig 7", "Controller recovery", "Reconciling", "0.5 BTC", ""}};
    return tick;
  };
  WorkerEvent first = periodic();
  ASSERT_EQ(rig->events->try_send(first), SendOutcome::Accepted);
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  // The pointer is kept to check at the end that the model itself is still the same object, not an
  // equal replacement.
  auto* activity = dynamic_cast<HistoryEntryRowModel*>(window.history().activity_rows());
  ASSERT_NE(activity, nullptr);
  ASSERT_EQ(activity->rowCount(), 1);

  int writes = 0;
  const auto count = [&] { ++writes; };
  // The connections are made after the first pump, whose insertion of the row is a real change and
  // must not be counted.
  QObject::connect(activity, &QAbstractItemModel::dataChanged, count);
  QObject::connect(activity, &QAbstractItemModel::rowsInserted, count);
  QObject::connect(activity, &QAbstractItemModel::rowsRemoved, count);
  QObject::connect(&window.history(), &HistoryModel::activity_rowsChanged, count);
  QObject::connect(&window.settings(), &SettingsModel::exchange_rate_statusChanged, count);
  QObject::connect(&window.shell(), &ShellModel::status_textChanged, count);
  QObject::connect(&window.market(), &MarketModel::market_currencyChanged, count);
  QObject::connect(&window.rigs(), &RigsModel::owner_status_textChanged, count);
  for (int i = 0; i < 3; ++i) pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  EXPECT_EQ(writes, 0);

  // The same snapshot again: the rows are compared, not rewritten.
  WorkerEvent again = periodic();
  ASSERT_EQ(rig->events->try_send(again), SendOutcome::Accepted);
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(window.history().activity_rows(), activity);
}

TEST(EventPump, AMarketChoiceMadeDuringACommandIsSentOnTheFirstIdleTick) {
  auto rig = rig_with_worker();
  WindowModel window;
  const QPointer<WindowModel> weak(&window);
  // The review makes the worker busy under sequence number 1, which the completing event below
  // repeats.
  send_workspace_command(window, rig->workspace->worker, PricingControl{ReviewPrice{1}});  // the Review in flight
  // Emptying the channel here lets the later try_receive calls tell whether the market choice was
  // sent, since the review would otherwise be found first.
  ASSERT_TRUE(rig->commands->try_receive().value.has_value());
  // The handler cannot send while a command runs, so the choice is kept in the workspace until a
  // pump finds the worker idle.
  handle_market_display_currency_changed(weak, *rig->workspace, QStringLiteral("ETH"));
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  EXPECT_FALSE(rig->commands->try_receive().value.has_value()) << "still busy";

  WorkerEvent done{empty_worker_snapshot(), 1};
  ASSERT_EQ(rig->events->try_send(done), SendOutcome::Accepted);
  // One pump does both steps in order: it ends the review and then, idle, sends the waiting
  // choice. The window is therefore busy again afterwards, now with the currency command.
  pump_worker_events(weak, inputs({1100, 1}), *rig->workspace);
  auto sent = rig->commands->try_receive();
  ASSERT_TRUE(sent.value.has_value());
  ASSERT_TRUE(std::holds_alternative<SetMarketDisplayCurrency>(sent.value->command));
  // The currency travels as an index counted from 0, so the fourth one is 3.
  EXPECT_EQ(std::get<SetMarketDisplayCurrency>(sent.value->command).currency, 3) << "ETH is the fourth";
  EXPECT_TRUE(window.shell().worker_busy());
}

TEST(EventPump, TickWithoutWorkerOrWindowOnlyLaysOut) {
  Workspace no_worker;
  // Held by pointer so that the test can destroy the window while the QPointer still refers to it;
  // the QPointer then becomes null by itself.
  auto window = std::make_unique<WindowModel>();
  int changes = 0;
  QObject::connect(&window->shell(), &ShellModel::status_textChanged, [&] { ++changes; });
  const QPointer<WindowModel> weak(window.get());
  // 800 pixels at scale 1 is compact. The layout is set even with an empty worker cell, but the
  // status text is left alone: an empty cell is not reported as a worker that stopped.
  pump_worker_events(weak, inputs({800, 1}), no_worker);
  EXPECT_TRUE(window->shell().compact_layout());
  EXPECT_EQ(changes, 0);

  window.reset();
  pump_worker_events(weak, inputs({800, 1}), no_worker);  // released window: nothing, no crash
}

// One observed rig, rented through contract 55 until an hour from `now`.
ObservationReply observed_rig(std::uint64_t now) {
  ObservationReply reply;
  reply.issued_at = now;
  reply.expires_at = now + 120;
  Listing listing;
  listing.rig_id = "7";
  listing.name = "North A";
  listing.algorithm = "sha256";
  listing.region = "eu-north";
  listing.status = "active";
  listing.available_status = "rented";
  listing.advertised = {"100", "TH"};
  listing.measured = {{"last_5min", {"101.2", "TH"}}};
  listing.rate_unit = "TH";
  listing.prices = {{"BTC", "0.00012", true, false, std::nullopt}};
  listing.minimum_hours = "3";
  listing.maximum_hours = "24";
  listing.online = true;
  listing.rented = true;
  reply.context.listings = {listing};
  Contract rental;
  rental.rental_id = "55";
  rental.rig_id = "7";
  rental.algorithm = "sha256";
  rental.advertised = {"100", "TH"};
  rental.currency = "BTC";
  rental.price = "0.00012";
  rental.original_price = "0.0001";
  rental.paid = "0.0003";
  rental.rate_unit = "TH";
  rental.starts_at = now - 3600;
  rental.ends_at = now + 3600;
  rental.length_hours = "2";
  rental.extended_hours = "0";
  reply.context.contracts = {rental};
  return reply;
}

// The worker's shared status, which the account tick writes, on `clock`.
void attach_shared_status(Rig& rig, const std::shared_ptr<SharedStatusCell>& shared, const testing::FakeClock& clock) {
  auto borrowed = rig.workspace->worker.borrow();
  auto* handle = static_cast<DetachedWorker*>(borrowed.worker());
  // A failure here returns only from this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  ASSERT_NE(handle, nullptr);
  handle->attach_shared_status(shared, clock);
}

// A retry the worker published once counts down on the window's clock while
// the worker publishes nothing new (it is busy with a write or a readback).
TEST(EventPump, APublishedRetryCountsDownWhileTheWorkerIsSilent) {
  auto rig = rig_with_worker();
  testing::FakeClock clock;
  auto shared = std::make_shared<SharedStatusCell>();
  ASSERT_NO_FATAL_FAILURE(attach_shared_status(*rig, shared, clock));
  // Writes to the shared cell and sends no event, so the window can learn of the retry only by
  // reading the cell on a tick.
  const auto publish_retry = [&](std::uint64_t seconds) {
    ASSERT_TRUE(shared->update([&](SharedStatus& status) {
      status.preparation.state = 7;
      status.preparation.rigs_total = 2;
      status.preparation.retry_seconds = seconds;
    }));
  };
  WindowModel window;
  std::chrono::milliseconds now{90'000};
  const auto tick = [&] { pump_at(window, *rig, now); };
  const QString stage = QStringLiteral("Waiting for the typed provider retry deadline \u00b7 0 of 2 rig(s) ready");
  // Seen at 90 s, the 36 s end at 126 s. At 91.5 s there are 34.5 s left, shown as 35; at 121.5 s
  // there are 4.5 s left, shown as 5; 150 s later the wait has passed and the suffix goes.
  publish_retry(36);
  tick();
  EXPECT_EQ(window.preparation().preparation_status_text(), stage + QStringLiteral(" \u00b7 retry in 36s"));
  now += std::chrono::milliseconds(1500);
  tick();
  EXPECT_EQ(window.preparation().preparation_status_text(), stage + QStringLiteral(" \u00b7 retry in 35s"))
      << "rounded up";
  now += std::chrono::seconds(30);
  tick();
  EXPECT_EQ(window.preparation().preparation_status_text(), stage + QStringLiteral(" \u00b7 retry in 5s"));
  now += std::chrono::seconds(150);
  tick();
  EXPECT_EQ(window.preparation().preparation_status_text(), stage) << "a passed wait names no seconds";

  // The worker's next number starts a new deadline.
  publish_retry(21599);
  tick();
  EXPECT_EQ(window.preparation().preparation_status_text(), stage + QStringLiteral(" \u00b7 retry in 5h 59m"));
  now += std::chrono::minutes(59);
  tick();
  EXPECT_EQ(window.preparation().preparation_status_text(), stage + QStringLiteral(" \u00b7 retry in 5h 0m"));
}

// The marketplace's pacing met twice in a row: the worker publishes the
// second wait as long as the first, under the same sentence, as a new wait
// the sentence names. The preparation line, the account's sentence and the
// status line count it from its own start, not on from the first one's end.
// A new wait the sentence does not name (a step that only moved the
// deadline) restarts the preparation line alone: the sentence's count runs
// to its end and never jumps back up.
TEST(EventPump, ASecondWaitCountsFromItsOwnStartWhereItsSentenceNamesIt) {
  const std::string opening = "Protecting the previous MiningRigRentals request or shared rate limit. Retry ";
  const std::string sentence = opening + "in 36 seconds; no new provider call was sent.";
  const QString stage = QStringLiteral("Waiting for the typed provider retry deadline \u00b7 0 of 2 rig(s) ready");
  struct Case {
    const char* name;
    // Chooses the second wait's pair of numbers. With 2 and 2 the sentence names the current wait
    // and restarts; with 2 and 1 the sentence still speaks of the first wait, which has ended, so
    // it keeps reading "now".
    bool named;  // the second wait is the one the sentence names
    std::string sentence_after;
  };
  const Case cases[] = {
      {"named by the sentence", true, opening + "in 30 seconds; no new provider call was sent."},
      {"a step's own wait", false, opening + "now; no new provider call was sent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = rig_with_worker();
    testing::FakeClock clock;
    auto shared = std::make_shared<SharedStatusCell>();
    ASSERT_NO_FATAL_FAILURE(attach_shared_status(*rig, shared, clock));
    // number identifies the current wait and said the wait the sentence speaks of. Text and length
    // are the same in both calls, so these numbers are all that can tell the window that a new
    // wait has begun.
    const auto publish_wait = [&](std::uint64_t number, std::uint64_t said) {
      ASSERT_TRUE(shared->update([&](SharedStatus& status) {
        status.status_text = sentence;
        status.preparation.state = 7;
        status.preparation.rigs_total = 2;
        status.preparation.retry_seconds = 36;
        status.preparation.wait_number = number;
        status.preparation.said_wait_number = said;
      }));
      // The same sentence also goes through the event channel, which feeds the status line; the
      // shared cell feeds the preparation line and the account's sentence. Sending both lets the
      // test compare the two paths.
      WorkerEvent event{empty_worker_snapshot(), 0};
      event.snapshot.status_text = sentence;
      event.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
      ASSERT_EQ(rig->events->try_send(event), SendOutcome::Accepted);
    };
    WindowModel window;
    std::chrono::milliseconds now{90'000};
    const auto tick = [&] { pump_at(window, *rig, now); };
    tick();
    publish_wait(1, 1);
    tick();
    // One second past the first wait's 36 s, so both texts read as over before the second wait is
    // published.
    now += std::chrono::seconds(37);
    tick();
    EXPECT_EQ(window.preparation().preparation_status_text(), stage);
    EXPECT_EQ(window.shell().status_text().toStdString(), opening + "now; no new provider call was sent.");
    publish_wait(2, c.named ? 2 : 1);
    tick();
    now += std::chrono::seconds(6);
    tick();
    // The preparation line restarts in both cases, 36 s less 6 s, because the wait number changed
    // whether or not the sentence names the wait.
    EXPECT_EQ(window.preparation().preparation_status_text(), stage + QStringLiteral(" \u00b7 retry in 30s"));
    EXPECT_EQ(window.preparation().account_status_text().toStdString(), c.sentence_after);
    EXPECT_EQ(window.shell().status_text().toStdString(), c.sentence_after);
  }
}

// Takes an observation the way the account tick does, through the series store and the adoption
// into the shared cell, and then reads the rig rows that the pump builds from it, first while it
// is valid and then at its expiry.
TEST(EventPump, AnAdoptedObservationFillsTheRigDetailUntilItGoesStale) {
  auto rig = rig_with_worker();
  testing::FakeClock clock;
  auto shared = std::make_shared<SharedStatusCell>();
  ASSERT_NO_FATAL_FAILURE(attach_shared_status(*rig, shared, clock));
  const std::uint64_t adopted_at = clock.unix_seconds().value();
  RigSeriesStore series;
  AccountSession session;
  ObservationReply reply = observed_rig(adopted_at);
  // The details must be derived before the next line, which moves the reply into the session and
  // leaves nothing reliable to read in it.
  std::vector<RigDetail> details = observe_rig_details(series, reply, adopted_at);
  adopt_listing_snapshot(session, *shared, std::move(reply), {}, std::move(details), adopted_at, clock.monotonic());

  WindowModel window;
  const QPointer<WindowModel> weak(&window);
  const auto tick = [&](std::uint64_t now) {
    PumpInputs at = inputs({1100, 1});
    // The observation's age is measured against this wall-clock time in seconds, not against
    // steady_now: ten seconds after adoption gives "received 10 seconds ago".
    at.rates.now = now;
    pump_worker_events(weak, at, *rig->workspace);
  };
  tick(adopted_at + 10);
  auto* rows = dynamic_cast<AdvancedRigRowModel*>(window.rigs().advanced_rig_rows());
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->rows().size(), 1u);
  // A reference into the model's own rows, read only before the next tick, which may write to
  // them.
  const AdvancedRigRow& row = rows->rows()[0];
  EXPECT_EQ(row.rig_id, QStringLiteral("7"));
  EXPECT_EQ(row.rig_name, QStringLiteral("North A"));
  EXPECT_EQ(row.status_summary_text, QStringLiteral("Rented \u00b7 Online \u00b7 sha256 \u00b7 eu-north"));
  EXPECT_TRUE(row.price_lines_text.startsWith(QStringLiteral("0.00012 BTC"))) << row.price_lines_text.toStdString();
  EXPECT_TRUE(row.listing_text.startsWith(QStringLiteral("Listing: active \u00b7 Availability: rented")));
  EXPECT_TRUE(row.current_rental_text.startsWith(QStringLiteral("Current rental 55\nAlgorithm: sha256")));
  EXPECT_TRUE(row.observation_text.startsWith(QStringLiteral("Observed ")));
  EXPECT_EQ(row.measured_5min_text, QStringLiteral("101.2 TH /s"));
  ASSERT_NE(row.delivery_samples.data(), nullptr);
  // The reply carries one measured value, last_5min, and the rig was observed once, so the chart's
  // model holds a single sample.
  EXPECT_EQ(qobject_cast<QAbstractItemModel*>(row.delivery_samples.data())->rowCount(), 1);
  EXPECT_TRUE(window.rigs().observation_verified());
  EXPECT_EQ(window.rigs().observation_snapshot_line(),
            QStringLiteral("Verified snapshot \u00b7 received 10 seconds ago"));

  // Two minutes on, by both clocks, the same fields are last-known only.
  clock.advance_monotonic(std::chrono::seconds(120));
  clock.set_wall_seconds(static_cast<std::int64_t>(adopted_at) + 120);
  tick(adopted_at + 120);
  EXPECT_FALSE(window.rigs().observation_verified());
  EXPECT_EQ(window.rigs().observation_snapshot_line(),
            QStringLiteral("Last known \u2014 refresh required \u00b7 received 2 minutes ago"));
  // Staleness changes the verified flag and the snapshot line but not the rows: the same model
  // object stays in place with its one row.
  EXPECT_EQ(window.rigs().advanced_rig_rows(), rows) << "the rows stay as last-known fields";
  EXPECT_EQ(rows->rowCount(), 1);
}

}  // namespace
}  // namespace bw
