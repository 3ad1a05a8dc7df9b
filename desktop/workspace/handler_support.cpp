/*
 * Shared entry checks for window handlers: the window is handed out only on its own thread, and
 * the profile generation is read under a short borrow.
 */
#include "desktop/workspace/handler_support.h"

#include <QThread>

namespace bw {

WindowModel* usable_window(const QPointer<WindowModel>& window) {
  if (window.isNull() || window->thread() != QThread::currentThread()) return nullptr;
  return window.data();
}

std::optional<std::uint64_t> open_profile_generation(WorkerCell& worker) {
  auto borrow = worker.borrow();
  const ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr) return std::nullopt;
  return handle->snapshot().profile_generation;
}

}  // namespace bw
