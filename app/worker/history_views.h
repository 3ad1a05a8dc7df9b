#pragma once
// The history role of the open profile's account services: the history
// lists read from the open profile's verified journals.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class HistoryViews final : public HistoryRole {
 public:
  StorageStatus build_history_view(HistoryState& view, const HistoryReadings& readings, ProfileHandle& profile,
                                   std::uint8_t kind) override;
};

}  // namespace bw
