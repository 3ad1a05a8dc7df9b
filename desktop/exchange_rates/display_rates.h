#pragma once
// The display exchange rates: one process-wide set, written by the
// exchange-rate worker and read by the window's estimate texts. Estimates are
// for the eye only; nothing here feeds pricing, bounds or a request.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace bw {

// Units of each currency per 1 USD; a complete set holds USD (exactly 1),
// EUR, GBP, BTC, LTC, ETH, DOGE and BCH, each finite within 1e-30..1e30.
struct DisplayRateSet {
  std::uint64_t received_at = 0;  // Unix seconds of the accepted fetch
  std::map<std::string, double> rates;
  bool demonstration = false;  // the demonstration's fixed rates
};

// Rates are fresh for 119 s after they were received, and never while the
// clock reads earlier than that.
bool display_rates_fresh(const DisplayRateSet& rates, std::uint64_t now);

class DisplayRates {
 public:
  void publish(DisplayRateSet rates);
  // The last complete set, or nothing before the first.
  std::optional<DisplayRateSet> read() const;

 private:
  mutable std::mutex mutex_;
  std::optional<DisplayRateSet> rates_;
};

// The process's one set.
DisplayRates& process_display_rates();

}  // namespace bw
