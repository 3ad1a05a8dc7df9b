#pragma once
// Visits the accessibility tree depth first, as a screen reader reads it,
// and reads what text a node offers.

#include <QAccessible>
#include <QString>

#include <functional>

namespace bw::testing {

inline void walk(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit) {
  if (node == nullptr) return;
  visit(node);
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), visit);
}

// Whether any text the node offers holds `text`: its name, value and
// description, and the text interface's whole content.
inline bool holds(QAccessibleInterface* node, const QString& text) {
  for (const auto kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
    if (node->text(kind).contains(text)) return true;
  }
  if (QAccessibleTextInterface* content = node->textInterface()) {
    if (content->text(0, content->characterCount()).contains(text)) return true;
  }
  return false;
}

}  // namespace bw::testing
