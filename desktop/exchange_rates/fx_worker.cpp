#include "desktop/exchange_rates/fx_worker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

#include "desktop/exchange_rates/rate_reply.h"

namespace bw {
namespace {

constexpr std::uint32_t kAttemptSeconds = 5;
constexpr std::uint64_t kAttemptEveryMs = 60'000;
constexpr std::uint64_t kIdleStepMs = 200;

}  // namespace

std::optional<DisplayRateSet> fetch_display_rates(const FxSource& source, std::uint64_t now,
                                                  const std::atomic<bool>& stop) {
  const auto reply = fetch_rates_reply(source, kRatesPath, kAttemptSeconds, kMaxRateBodyBytes, stop);
  if (!reply) return std::nullopt;
  auto rates = read_rate_reply(reply->status, reply->age, reply->body, now);
  if (rates) rates->demonstration = source.demonstration;
  return rates;
}

void run_fx_loop(const std::atomic<bool>& stop, const Clock& clock, const FxAttempt& attempt,
                 DisplayRates& rates) {
  const auto monotonic_ms = [&clock] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic()).count());
  };
  // Nothing signals this wait: each idle step ends on its timeout and the
  // loop looks at `stop` again.
  std::mutex idle_mutex;
  std::condition_variable idle;
  const auto idle_step = [&] {
    std::unique_lock lock(idle_mutex);
    clock.wait(idle, lock, std::chrono::milliseconds(kIdleStepMs));
  };
  std::uint64_t due = monotonic_ms();
  while (!stop.load()) {
    if (monotonic_ms() < due) {
      idle_step();
      continue;
    }
    auto fetched = attempt(clock.now_unix_seconds(), stop);
    if (fetched && !stop.load()) rates.publish(std::move(*fetched));
    due = monotonic_ms() + kAttemptEveryMs;
    idle_step();
  }
}

Result<DisplayFxWorker, std::error_code> DisplayFxWorker::start(FxAttempt attempt, const Clock& clock,
                                                                DisplayRates& rates) {
  auto shared = std::make_shared<Shared>();
  try {
    std::thread thread([shared, attempt = std::move(attempt), &clock, &rates] {
      // An escaping exception would end the process; here the rates just
      // stop being refreshed and grow stale, like any failed attempt.
      try {
        run_fx_loop(shared->stop, clock, attempt, rates);
      } catch (...) {
      }
    });
    return DisplayFxWorker(std::move(shared), std::move(thread));
  } catch (const std::system_error& error) {
    return Err{error.code()};
  }
}

DisplayFxWorker& DisplayFxWorker::operator=(DisplayFxWorker&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
    other.thread_.reset();
  }
  return *this;
}

void DisplayFxWorker::stop() {
  if (!shared_) return;
  shared_->stop.store(true);
  if (!thread_) return;
  // Never detached: the thread publishes into the rates it was given and
  // uses libcurl, neither of which may be torn down under it. The attempt's
  // exchange watches the same flag, so the wait is about a second at most.
  thread_->join();
  thread_.reset();
}

}  // namespace bw
