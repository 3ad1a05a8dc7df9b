#pragma once
// The shared status cell as a holder that failed midway leaves it, for the
// tests of the poisoned path.

#include <stdexcept>

#include "app/interfaces/shared_status_cell.h"

namespace bw {

// A change that throws while it holds the lock poisons the cell, as any
// holder that starts unwinding does.
inline void poison_shared_status(SharedStatusCell& cell) {
  try {
    (void)cell.update([](SharedStatus&) { throw std::runtime_error("the holder failed midway"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace bw
