#pragma once
// For a test that holds a thread of the product at a named point
// (profile/store/errors/fault_point.h): every arrival there waits while
// the guard lives.

#include <string_view>

#include "profile/store/errors/fault_point.h"

namespace bw::testing {

class HeldPoint {
 public:
  explicit HeldPoint(std::string_view name) { hold_at_point(name); }
  ~HeldPoint() { release(); }
  HeldPoint(const HeldPoint&) = delete;
  HeldPoint& operator=(const HeldPoint&) = delete;

  void release() { hold_at_point(""); }
};

}  // namespace bw::testing
