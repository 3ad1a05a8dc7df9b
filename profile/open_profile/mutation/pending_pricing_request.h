#pragma once
// The recommendation exchange an automation cycle stored, as the pending
// pricing request it answers.

#include <cstdint>
#include <optional>
#include <vector>

#include "profile/automation/checks/cycle_records.h"

namespace bw {

struct CyclePricingExchange {
  // Present only when the cycle holds both the request and the reply.
  const std::vector<std::uint8_t>* request = nullptr;
  // Present whenever the cycle holds the reply.
  const std::vector<std::uint8_t>* reply = nullptr;
};

// Views into `cycle`; they live as long as it does.
CyclePricingExchange pending_pricing_request_of(const AutomationCycle& cycle);

}  // namespace bw
