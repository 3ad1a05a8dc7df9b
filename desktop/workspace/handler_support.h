#pragma once
// What every window handler checks first, and the few readings of the
// worker's state that several handlers share.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/texts/qt_text.h"
#include "desktop/window_model.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

// The window, when it still exists and this is its thread; otherwise null
// and the handler does nothing.
WindowModel* usable_window(const QPointer<WindowModel>& window);

// The open profile's generation, when a worker exists and has one open.
std::optional<std::uint64_t> open_profile_generation(WorkerCell& worker);

}  // namespace bw
