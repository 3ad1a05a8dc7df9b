#pragma once
// Items of a Window are children of its content item only through the item
// tree (Repeater delegates are no QObject children), so lookups walk it.

#include <QQuickItem>
#include <QString>

namespace bw::testing {

inline QQuickItem* find_item(QQuickItem* from, const QString& name) {
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

}  // namespace bw::testing
