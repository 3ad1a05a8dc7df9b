#pragma once
// Visits the accessibility tree depth first, as a screen reader reads it.

#include <QAccessible>

#include <functional>

namespace bw::testing {

inline void walk(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit) {
  if (node == nullptr) return;
  visit(node);
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), visit);
}

}  // namespace bw::testing
