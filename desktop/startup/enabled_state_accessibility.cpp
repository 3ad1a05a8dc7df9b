#include "desktop/startup/enabled_state_accessibility.h"

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qaccessiblequickview_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace bw {
namespace {

// The item's own mark that its enabled changes are told.
constexpr const char* kEnabledTold = "bw_enabled_told";

// A node's children as the shown items list them, for both kinds of node.
QAccessibleInterface* shown_child(const QList<QQuickItem*>& shown, int index) {
  if (index < 0 || index >= shown.size()) return nullptr;
  return QAccessible::queryAccessibleInterface(shown.at(index));
}

int shown_index(const QList<QQuickItem*>& shown, const QAccessibleInterface* node) {
  if (node == nullptr) return -1;
  return static_cast<int>(shown.indexOf(qobject_cast<QQuickItem*>(node->object())));
}

class EnabledStateItem final : public QAccessibleQuickItem {
 public:
  explicit EnabledStateItem(QQuickItem* item) : QAccessibleQuickItem(item) {
    // A screen reader keeps the states it was told: tell it when they change,
    // once, however many interfaces the item is given (a Repeater's button
    // is given two, and each told every change).
    if (item->property(kEnabledTold).isValid()) return;
    item->setProperty(kEnabledTold, true);
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
      QAccessible::State changed;
      changed.disabled = true;
      changed.focusable = true;
      QAccessibleStateChangeEvent event(item, changed);
      QAccessible::updateAccessibility(&event);
    });
  }

  // Only what is shown is read out: a hidden item (a sentence for no rows
  // beside the rows, a page's hidden part) leaves the tree, and with it
  // everything it holds.
  int childCount() const override { return static_cast<int>(shown_children().size()); }
  QAccessibleInterface* child(int index) const override { return shown_child(shown_children(), index); }
  int indexOfChild(const QAccessibleInterface* node) const override {
    return shown_index(shown_children(), node);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleQuickItem::state();
    if (!item()->isEnabled()) {
      state.disabled = true;
      state.focusable = false;
      state.focused = false;
    }
    return state;
  }
 private:
  QList<QQuickItem*> shown_children() const {
    QList<QQuickItem*> shown;
    for (QQuickItem* child : childItems()) {
      if (child->isVisible()) shown.append(child);
    }
    return shown;
  }
};

// The window's own children are the accessible items nearest its content
// item; those that are hidden are left out, as above.
void collect_shown_accessible(QQuickItem* from, QList<QQuickItem*>& shown) {
  for (QQuickItem* child : from->childItems()) {
    if (!child->isVisible()) continue;
    if (QQuickItemPrivate::get(child)->isAccessible) {
      shown.append(child);
    } else {
      collect_shown_accessible(child, shown);
    }
  }
}

class ShownChildrenWindow final : public QAccessibleQuickWindow {
 public:
  explicit ShownChildrenWindow(QQuickWindow* window) : QAccessibleQuickWindow(window) {}

  int childCount() const override { return static_cast<int>(shown_children().size()); }
  QAccessibleInterface* child(int index) const override { return shown_child(shown_children(), index); }
  int indexOfChild(const QAccessibleInterface* node) const override {
    return shown_index(shown_children(), node);
  }

 private:
  QList<QQuickItem*> shown_children() const {
    QList<QQuickItem*> shown;
    auto* window = qobject_cast<QQuickWindow*>(object());
    if (window != nullptr && window->contentItem() != nullptr) collect_shown_accessible(window->contentItem(), shown);
    return shown;
  }
};

// The same items as Qt Quick's own factory answers for (accessible items,
// asked under the class name QQuickItem), with the enabled state added.
QAccessibleInterface* enabled_state_factory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("QQuickWindow")) {
    auto* window = qobject_cast<QQuickWindow*>(object);
    return window == nullptr ? nullptr : new ShownChildrenWindow(window);
  }
  if (class_name != QLatin1String("QQuickItem")) return nullptr;
  auto* item = qobject_cast<QQuickItem*>(object);
  if (item == nullptr || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
  return new EnabledStateItem(item);
}

}  // namespace

void install_enabled_state_accessibility() {
  QAccessible::removeFactory(enabled_state_factory);
  QAccessible::installFactory(enabled_state_factory);
}

}  // namespace bw
