#pragma once
// The shared status cell as a holder that failed midway leaves it, for the
// tests of the poisoned path.

#include <mutex>

#include "app/interfaces/shared_status_cell.h"

namespace bw {

class SharedStatusCellTestPeer {
 public:
  static void poison(SharedStatusCell& cell) {
    std::lock_guard lock(cell.mutex_);
    cell.poisoned_ = true;
  }
};

}  // namespace bw
