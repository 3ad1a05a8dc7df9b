/*
 * Holds the process's one set behind a mutex, replaced whole and read as a copy.
 */
#include "desktop/exchange_rates/display_rates.h"

#include <utility>

namespace bw {

bool display_rates_fresh(const DisplayRateSet& rates, std::uint64_t now) {
  // The first test keeps the unsigned subtraction from wrapping when the clock reads earlier.
  return now >= rates.received_at && now - rates.received_at <= 119;
}

void DisplayRates::publish(DisplayRateSet rates) {
  std::lock_guard lock(mutex_);
  rates_ = std::move(rates);
}

std::optional<DisplayRateSet> DisplayRates::read() const {
  std::lock_guard lock(mutex_);
  return rates_;
}

DisplayRates& process_display_rates() {
  static DisplayRates rates;
  return rates;
}

}  // namespace bw
