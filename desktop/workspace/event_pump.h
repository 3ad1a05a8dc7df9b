#pragma once
// The 100 ms event pump between the profile worker and the window: the
// compact layout, the worker's new snapshot with the view models built from
// it, the running command's progress, a market currency choice left pending
// and the exchange-rate line. Runs on the window thread only; it never
// blocks, and it writes a property or a row only when it changed.

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/interfaces/worker_snapshot.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/window_model.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

// Compact below 900 logical pixels; nothing when the width or the scale
// factor cannot be used.
std::optional<bool> compact_layout_for(double physical_width, double scale_factor);

// The snapshot's profile flags, display currency and folders.
void show_worker_state(WindowModel& window, const WorkerSnapshot& snapshot);

// Whether a command is in flight; once none is, which one ran and a refusal
// shown beside it go too. A tick that ends a command writes this last.
void show_command_in_flight(WindowModel& window, bool in_flight);

// The progress line (a pacing wait counted down on `now`) and stop offer of
// the command in flight.
void show_command_progress(WindowModel& window, const ProfileWorkerFacade& handle, WaitCountdown& wait,
                           std::optional<std::chrono::milliseconds> now);

struct WindowGeometry {
  double physical_width = 0;
  double scale_factor = 0;
};

// What a tick reads besides the workspace: the window's size, the display
// rates as of now, how a received time is written, and the steady clock
// that times the status line's hold of an owner's outcome (none: no hold).
struct PumpInputs {
  WindowGeometry geometry;
  RatesReading rates;
  std::function<std::string(std::uint64_t)> local_datetime;
  std::optional<std::chrono::milliseconds> steady_now{};
};

// One tick. A window that is gone makes the tick do nothing.
void pump_worker_events(const QPointer<WindowModel>& window, const PumpInputs& inputs, Workspace& workspace);

}  // namespace bw
