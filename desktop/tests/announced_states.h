#pragma once
// What a screen reader is told of enabled states while the object lives:
// every state change that flips `disabled`, in order, per object, caught in
// the process. Qt sends these only while its accessibility is active (a
// session with the accessibility bus), and only for items whose accessible
// interface exists, as it does once a screen reader has read the tree.

#include <QAccessible>
#include <QObject>
#include <QQuickItem>

#include <map>
#include <vector>

namespace bw::testing {

class AnnouncedStates {
 public:
  AnnouncedStates() {
    current_ = this;
    before_ = QAccessible::installUpdateHandler(&AnnouncedStates::record);
  }
  ~AnnouncedStates() {
    QAccessible::installUpdateHandler(before_);
    current_ = nullptr;
  }
  AnnouncedStates(const AnnouncedStates&) = delete;
  AnnouncedStates& operator=(const AnnouncedStates&) = delete;

  // Each object told, with what it was told, in order (true: enabled).
  const std::map<QObject*, std::vector<bool>>& told() const { return told_; }
  int count() const {
    int n = 0;
    for (const auto& [object, states] : told_) n += static_cast<int>(states.size());
    return n;
  }

 private:
  static void record(QAccessibleEvent* event) {
    if (current_ == nullptr || event->type() != QAccessible::StateChanged) return;
    if (!static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().disabled) return;
    QAccessibleInterface* node = event->accessibleInterface();
    if (node != nullptr) current_->told_[event->object()].push_back(!node->state().disabled);
  }

  inline static AnnouncedStates* current_ = nullptr;
  QAccessible::UpdateHandler before_ = nullptr;
  std::map<QObject*, std::vector<bool>> told_;
};

// Whether `object` is `control` or one of the items it holds.
inline bool within(QObject* object, const QQuickItem* control) {
  for (auto* item = qobject_cast<QQuickItem*>(object); item != nullptr; item = item->parentItem()) {
    if (item == control) return true;
  }
  return false;
}

}  // namespace bw::testing
