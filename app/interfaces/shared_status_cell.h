#pragma once
// The shared status behind its one lock. A holder that starts unwinding
// while it holds the lock leaves it poisoned: later setters then change
// nothing and drop their argument, and readers fall back to the no-profile
// view.

#include <exception>
#include <mutex>
#include <utility>

#include "app/interfaces/worker_views.h"

namespace bw {

class SharedStatusCell {
 public:
  SharedStatusCell() = default;
  explicit SharedStatusCell(SharedStatus initial) : status_(std::move(initial)) {}

  // Runs `change` on the record under the lock unless the lock is poisoned;
  // false when it was.
  template <typename Change>
  bool update(Change&& change) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    Unwind mark(poisoned_);
    std::forward<Change>(change)(status_);
    return true;
  }

  // Runs `look` on the record under the lock, for a reader that needs a
  // field or two rather than a copy of the whole record; false when the
  // lock is poisoned.
  template <typename Look>
  bool read(Look&& look) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    std::forward<Look>(look)(static_cast<const SharedStatus&>(status_));
    return true;
  }

  // A copy taken under the lock; nothing when the lock is poisoned.
  std::optional<SharedStatus> copy() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    return status_;
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  // Marks the lock poisoned when the holder began unwinding after taking it.
  struct Unwind {
    explicit Unwind(bool& flag) : poisoned(flag), at_entry(std::uncaught_exceptions()) {}
    ~Unwind() {
      if (std::uncaught_exceptions() > at_entry) poisoned = true;
    }
    Unwind(const Unwind&) = delete;
    Unwind& operator=(const Unwind&) = delete;
    bool& poisoned;
    int at_entry;
  };

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  SharedStatus status_;
};

}  // namespace bw
