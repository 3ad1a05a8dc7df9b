#pragma once
// The display exchange-rate worker: one background thread for the whole
// process, independent of the profile worker, that fetches the rates once a
// minute and publishes the last good set. It never touches the window or the
// profile, and a failed attempt is reported nowhere: the set just grows
// stale.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/interfaces/rates_exchange.h"
#include "core/util/clock.h"
#include "core/util/result.h"
#include "desktop/exchange_rates/display_rates.h"

namespace bw {

// One attempt: a fresh agent with a 5 s limit, GET of the rates path, the
// reply read strictly. `now` is the attempt's start in Unix seconds; raising
// `stop` ends the exchange within about a second.
std::optional<DisplayRateSet> fetch_display_rates(const FxSource& source, std::uint64_t now,
                                                  const std::atomic<bool>& stop);

// An attempt is handed the loop's stop flag and must return soon after it
// rises, since stopping the worker waits for it.
using FxAttempt = std::function<std::optional<DisplayRateSet>(std::uint64_t now, const std::atomic<bool>& stop)>;

// The loop: an attempt at once, then 60 s after each attempt ended, looking
// at `stop` every 200 ms. A set fetched after the stop is dropped.
void run_fx_loop(const std::atomic<bool>& stop, const Clock& clock, const FxAttempt& attempt,
                 DisplayRates& rates);

class DisplayFxWorker {
 public:
  // Starts the thread, or gives the system's error. `clock` outlives the
  // worker.
  static Result<DisplayFxWorker, std::error_code> start(FxAttempt attempt, const Clock& clock, DisplayRates& rates);
  DisplayFxWorker(DisplayFxWorker&&) noexcept = default;
  DisplayFxWorker& operator=(DisplayFxWorker&&) noexcept;
  ~DisplayFxWorker() { stop(); }

  // Sets the stop flag and joins the thread: an attempt in progress sees
  // the flag and ends early, so nothing of the worker outlives this call.
  void stop();

 private:
  struct Shared {
    std::atomic<bool> stop{false};
  };
  DisplayFxWorker(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  std::shared_ptr<Shared> shared_;
  std::optional<std::thread> thread_;
};

}  // namespace bw
