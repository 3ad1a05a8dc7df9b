// The command gate against a worker handle whose channels the test holds:
// acceptance marks the window busy, every refusal shows the sentence of its
// reason and stops a guided save or turn-on, and without a worker nothing
// happens.
#include <gtest/gtest.h>

#include <QString>

#include <limits>
#include <optional>
#include <vector>

#include "app/interfaces/window_texts.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/window_model.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/worker_cell.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/detached_worker.h"

namespace bw {
namespace {

struct FakeWorker {
  // The worker's ends of the channels, held by the test.
  std::optional<CommandChannel::Receiver> commands;
  std::optional<EventChannel::Sender> events;
};

WorkerCell cell_with_worker(FakeWorker& fake) {
  DetachedHandle detached = make_bare_detached_handle();
  fake.commands.emplace(std::move(detached.commands));
  fake.events.emplace(std::move(detached.events));
  return WorkerCell(std::move(detached.handle));
}

const QString kWait = QString::fromUtf8(kWaitForOperationText);

TEST(CommandGate, SecondClickWhileTheFirstRunsIsRefusedAndBusyStays) {
  FakeWorker fake;
  WorkerCell worker = cell_with_worker(fake);
  WindowModel window;
  send_workspace_command(window, worker, RefreshProfile{});
  EXPECT_TRUE(window.shell().worker_busy());
  EXPECT_EQ(window.shell().status_text(), QStringLiteral("Opening local profile\u2026"));
  EXPECT_TRUE(fake.commands->try_receive().value.has_value());  // the first reached the worker

  send_workspace_command(window, worker, RefreshProfile{});
  EXPECT_TRUE(window.shell().worker_busy());
  EXPECT_EQ(window.shell().status_text(), kWait);
  EXPECT_FALSE(fake.commands->try_receive().value.has_value());  // the second is gone
}

// A guided save or turn-on that cannot be sent stops the flow. One that is
// in flight is no such step: a press refused while it runs leaves the flow
// to go on once it ends.
TEST(CommandGate, RefusalBlocksOnlyAGuidedSaveOrTurnOnThatCouldNotBeSent) {
  struct Case {
    const char* before;
    const char* after;
  };
  for (const auto& c : {Case{"saving", "blocked"}, Case{"turning-on", "blocked"}, Case{"preparing", "preparing"},
                        Case{"scope", "scope"}, Case{"idle", "idle"}, Case{"cancelled", "cancelled"},
                        Case{"complete", "complete"}, Case{"Saving", "Saving"}, Case{"turning-on ", "turning-on "}}) {
    {
      FakeWorker fake;
      WorkerCell worker = cell_with_worker(fake);
      WindowModel window;
      send_workspace_command(window, worker, RefreshProfile{});  // now in flight
      window.preparation().set_pricing_flow_state(QString::fromLatin1(c.before));
      send_workspace_command(window, worker, RefreshProfile{});
      EXPECT_EQ(window.preparation().pricing_flow_state(), QString::fromLatin1(c.before)) << c.before << " while busy";
    }
    FakeWorker fake;
    WorkerCell worker = cell_with_worker(fake);
    fake.commands.reset();  // undeliverable
    WindowModel window;
    window.preparation().set_pricing_flow_state(QString::fromLatin1(c.before));
    send_workspace_command(window, worker, RefreshProfile{});
    EXPECT_EQ(window.preparation().pricing_flow_state(), QString::fromLatin1(c.after)) << c.before;
  }
}

TEST(CommandGate, UndeliverableOrExhaustedCommandIsRefusedWithoutMarkingBusy) {
  {
    FakeWorker fake;
    WorkerCell worker = cell_with_worker(fake);
    fake.commands.reset();  // the worker's end is gone
    WindowModel window;
    send_workspace_command(window, worker, RefreshProfile{});
    EXPECT_FALSE(window.shell().worker_busy());
    EXPECT_EQ(window.shell().status_text(), kWait);
  }
  {
    FakeWorker fake;
    WorkerCell worker = cell_with_worker(fake);
    static_cast<DetachedWorker*>(worker.borrow().worker())->set_last_sequence(std::numeric_limits<std::uint64_t>::max());
    WindowModel window;
    send_workspace_command(window, worker, RefreshProfile{});
    EXPECT_FALSE(window.shell().worker_busy());
    EXPECT_EQ(window.shell().status_text(), kWait);
    EXPECT_FALSE(fake.commands->try_receive().value.has_value());
  }
}

// A folder or credential file the path rules refuse is not a wait: the
// sentence is the one the worker gives a rejected selection, and the
// command never reaches the worker, which is left idle.
TEST(CommandGate, APathTheRulesRefuseIsNamedAsARejectedSelection) {
  testing::FakeClock clock;
  const auto refused = [](int which) -> WorkerCommand {
    if (which == 0) return OpenProfile{"/data/brackenway/other"};
    if (which == 1) return CreateProfile{"/data/brackenway"};
    return SelectCredentialFile{"/data/creds.json", 1, false};
  };
  for (int which = 0; which < 3; ++which) {
    DetachedHandle detached = make_detached_handle("/data/brackenway/profile", clock);
    CommandChannel::Receiver commands = std::move(detached.commands);
    WorkerCell worker(std::move(detached.handle));
    WindowModel window;
    window.preparation().set_pricing_flow_state(QStringLiteral("saving"));
    send_workspace_command(window, worker, refused(which));
    EXPECT_EQ(window.shell().status_text().toStdString(), kRejectedSelectionText) << which;
    EXPECT_FALSE(window.shell().worker_busy());
    EXPECT_EQ(window.preparation().pricing_flow_state(), QStringLiteral("blocked"));
    EXPECT_FALSE(commands.try_receive().value.has_value());
    // The admitted folder goes on as ever.
    send_workspace_command(window, worker, OpenProfile{"/data/brackenway/profile"});
    EXPECT_TRUE(window.shell().worker_busy());
    EXPECT_TRUE(commands.try_receive().value.has_value());
  }
}

TEST(CommandGate, StoppedWorkerKeepsItsSentenceAndStillBlocksAGuidedSave) {
  FakeWorker fake;
  WorkerCell worker = cell_with_worker(fake);
  fake.events.reset();  // the worker thread ended
  {
    WorkerCell::Borrow borrow = worker.borrow();
    ASSERT_TRUE(borrow.worker()->poll());
  }
  WindowModel window;
  const QString stopped = QString::fromUtf8(kWorkerStoppedText);
  window.shell().set_status_text(stopped);
  window.preparation().set_pricing_flow_state(QStringLiteral("saving"));
  // Any command, also one whose folder breaks the path rules, is refused.
  send_workspace_command(window, worker, RefreshProfile{});
  EXPECT_EQ(window.shell().status_text(), stopped);
  EXPECT_FALSE(window.shell().worker_busy());
  EXPECT_EQ(window.preparation().pricing_flow_state(), QStringLiteral("blocked"));
  window.shell().set_status_text(QString());
  send_workspace_command(window, worker, OpenProfile{"/elsewhere"});
  EXPECT_EQ(window.shell().status_text(), stopped);
}

TEST(CommandGate, WithoutAWorkerNothingVisibleHappens) {
  WorkerCell worker;
  WindowModel window;
  window.preparation().set_pricing_flow_state(QStringLiteral("saving"));
  int changes = 0;
  QObject::connect(&window.shell(), &ShellModel::status_textChanged, [&] { ++changes; });
  QObject::connect(&window.shell(), &ShellModel::worker_busyChanged, [&] { ++changes; });
  send_workspace_command(window, worker, RefreshProfile{});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(window.preparation().pricing_flow_state(), QStringLiteral("saving"));
}

TEST(WorkerCellDeathTest, OverlappingBorrowEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WorkerCell worker;
  EXPECT_DEATH(
      {
        WorkerCell::Borrow outer = worker.borrow();
        WorkerCell::Borrow inner = worker.borrow();
      },
      "borrowed twice");
}

}  // namespace
}  // namespace bw
