#pragma once
// What the check-in schedule's tests read of its private state.

#include <cstdint>

#include "app/account/session/checkin_schedule.h"

namespace bw {

class CheckinScheduleTestPeer {
 public:
  static std::uint32_t failure_count(const CheckinSchedule& schedule) { return schedule.failures_; }
  static std::uint64_t next_checkin(const CheckinSchedule& schedule) { return schedule.next_; }
};

}  // namespace bw
