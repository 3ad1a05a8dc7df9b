#pragma once
// A shown window is settled for a golden compare once its content has the
// size asked for, no scrolling page still waits to clamp its offset
// (ScrollPage clamps 16 ms after a change of size), and a frame has been
// rendered since it was last seen otherwise: layouts resolve their sizes
// while a frame is prepared, so only a rendered frame proves no change of
// size is still on its way. Tests wait on this instead of a fixed time.

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QTest>

#include <atomic>

namespace bw::testing {

inline bool has_pending_clamp(const QQuickItem* from) {
  if (from->property("clamp_pending").toBool()) return true;
  for (const QQuickItem* child : from->childItems()) {
    if (has_pending_clamp(child)) return true;
  }
  return false;
}

// Waits, processing events, until `window` is settled at `size`; false when
// it is not within 5 s.
inline bool wait_until_settled(QQuickWindow* window, QSize size) {
  std::atomic<int> frames{0};
  const QMetaObject::Connection counting = QObject::connect(
      window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
  const bool settled = QTest::qWaitFor(
      [&] {
        const QQuickItem* content = window->contentItem();
        if (content->size().toSize() != size || has_pending_clamp(content)) {
          frames = 0;
          window->update();
          return false;
        }
        if (frames == 0) {
          window->update();
          return false;
        }
        return true;
      },
      5000);
  QObject::disconnect(counting);
  return settled;
}

}  // namespace bw::testing
