#include "desktop/workspace/command_gate.h"

#include <QString>

#include <cstdint>

#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"
#include "desktop/workspace/running_command.h"

namespace bw {
namespace {

// A guided save or turn-on that could not be sent stops there.
void block_guided_step(WindowModel& window) {
  const QString flow = window.preparation().pricing_flow_state();
  if (flow == QLatin1String("turning-on") || flow == QLatin1String("saving")) {
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
  }
}

// The wait sentence; while a command runs the status line shows its
// progress, so the sentence is shown beside it until that command ends.
void show_wait(WindowModel& window, bool command_in_flight) {
  const QString wait = QString::fromUtf8(kWaitForOperationText);
  window.shell().set_status_text(wait);
  if (command_in_flight) window.shell().set_busy_refusal_text(wait);
}

}  // namespace

void show_command_running(WindowModel& window, const QString& name) {
  window.shell().set_busy_refusal_text(QString());
  window.shell().set_running_command(name);
  window.shell().set_worker_busy(true);
}

void send_workspace_command(WindowModel& window, WorkerCell& worker, WorkerCommand command) {
  WorkerCell::Borrow borrow = worker.borrow();
  ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr) return;  // the window already says why there is no worker
  const QString name = running_command_name(command);
  const std::uint8_t outcome = handle->submit(std::move(command));
  if (outcome == kSubmitAccepted) {
    show_command_running(window, name);
    return;
  }
  // Refused for any reason: the command is gone; the one in flight, and
  // worker_busy with it, stay as they are. A worker that has stopped (its
  // command channel closed once its end was seen) will never finish an
  // operation, so waiting would be the wrong advice: keep saying it stopped.
  // A path refused by its rules is no wait either: it is named as the worker
  // names a rejected selection.
  const bool worker_stopped = (outcome == kSubmitNotDelivered || outcome == kSubmitPathRefused) && handle->stopped();
  if (worker_stopped) {
    window.shell().set_status_text(QString::fromUtf8(kWorkerStoppedText));
  } else if (outcome == kSubmitPathRefused) {
    window.shell().set_status_text(text_of(kRejectedSelectionText));
  } else {
    show_wait(window, handle->command_in_flight().has_value());
  }
  // A guided save or turn-on shows only while its own command is in flight:
  // another press refused meanwhile leaves that step to finish.
  if (outcome != kSubmitBusy) block_guided_step(window);
}

bool refuse_while_in_flight(WindowModel& window, WorkerCell& worker) {
  WorkerCell::Borrow borrow = worker.borrow();
  const ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr || !handle->command_in_flight()) return false;
  show_wait(window, true);
  return true;
}

}  // namespace bw
