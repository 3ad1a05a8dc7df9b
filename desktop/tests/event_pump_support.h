#pragma once
// The snapshot's state and its status sentence shown at once, as a test
// sets a window up without the pump's status hold.

#include <QString>

#include "app/interfaces/worker_snapshot.h"
#include "desktop/window_model.h"
#include "desktop/workspace/event_pump.h"

namespace bw {

inline void show_worker_snapshot(WindowModel& window, const WorkerSnapshot& snapshot, bool command_in_flight) {
  show_worker_state(window, snapshot);
  show_command_in_flight(window, command_in_flight);
  window.shell().set_status_text(QString::fromStdString(snapshot.status_text));
}

}  // namespace bw
