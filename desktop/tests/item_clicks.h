#pragma once
// A click where the owner's pointer would land: the centre of an item that
// is there, shown and enabled.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace bw::testing {

inline void click_item(QQuickWindow* window, QQuickItem* target) {
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(target->isVisible() && target->isEnabled()) << target->objectName().toStdString();
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  QCoreApplication::processEvents();
}

}  // namespace bw::testing
