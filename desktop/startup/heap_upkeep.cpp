/*
 * Frees unused memory, at once or from a timer that tab changes start.
 */
#include "desktop/startup/heap_upkeep.h"

#include <malloc.h>

#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include "desktop/window_model.h"

namespace bw {
void trim_idle_memory(QQmlEngine& engine) {
  engine.collectGarbage();
  engine.trimComponentCache();
  (void)::malloc_trim(0);
}

void trim_memory_after_page_changes(WindowModel& model, QQmlEngine& engine) {
  auto* timer = new QTimer(&model);
  timer->setSingleShot(true);
  timer->setInterval(kPageChangeTrimDelay);
  // The engine may be gone before the model and its timer.
  QObject::connect(timer, &QTimer::timeout, [handle = QPointer<QQmlEngine>(&engine)] {
    if (!handle.isNull()) trim_idle_memory(*handle);
  });
  // Starting a running timer restarts it: changes at 0 and 400 ms give one trim at 1000.
  QObject::connect(&model.shell(), &ShellModel::selected_tabChanged, timer, qOverload<>(&QTimer::start));
}

}  // namespace bw
