#include "desktop/workspace/command_gate.h"

#include <QString>

#include <cstdint>

#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"

namespace bw {

void send_workspace_command(WindowModel& window, WorkerCell& worker, WorkerCommand command) {
  WorkerCell::Borrow borrow = worker.borrow();
  ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr) return;  // the window already says why there is no worker
  const std::uint8_t outcome = handle->submit(std::move(command));
  if (outcome == kSubmitAccepted) {
    window.shell().set_worker_busy(true);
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
    window.shell().set_status_text(QString::fromUtf8(kWaitForOperationText));
  }
  const QString flow = window.preparation().pricing_flow_state();
  if (flow == QLatin1String("turning-on") || flow == QLatin1String("saving")) {
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
  }
}

}  // namespace bw
