#include "desktop/startup/enabled_state_accessibility.h"

#include <QAccessible>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace bw {
namespace {

class EnabledStateItem final : public QAccessibleQuickItem {
 public:
  explicit EnabledStateItem(QQuickItem* item) : QAccessibleQuickItem(item) {
    // A screen reader keeps the states it was told: tell it when they change.
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
      QAccessible::State changed;
      changed.disabled = true;
      changed.focusable = true;
      QAccessibleStateChangeEvent event(item, changed);
      QAccessible::updateAccessibility(&event);
    });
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
};

// The same items as Qt Quick's own factory answers for (accessible items,
// asked under the class name QQuickItem), with the enabled state added.
QAccessibleInterface* enabled_state_factory(const QString& class_name, QObject* object) {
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
