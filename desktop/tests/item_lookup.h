#pragma once
// Items of a Window are children of its content item only through the item
// tree (Repeater delegates are no QObject children), so lookups walk it.

#include <QQuickItem>
#include <QString>

#include <vector>

namespace bw::testing {

inline QQuickItem* find_item(QQuickItem* from, const QString& name) {
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

// Every item of that name below `from`, in tree order (rows of a Repeater).
inline void find_all(QQuickItem* from, const QString& name, std::vector<QQuickItem*>& found) {
  if (from->objectName() == name) found.push_back(from);
  for (QQuickItem* child : from->childItems()) find_all(child, name, found);
}

}  // namespace bw::testing
