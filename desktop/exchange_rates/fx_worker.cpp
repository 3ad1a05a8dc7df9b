#include "desktop/exchange_rates/fx_worker.h"

#include <chrono>
#include <string_view>

#include "client/http/http_exchange.h"
#include "desktop/exchange_rates/rate_reply.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

constexpr std::uint32_t kAttemptSeconds = 5;
constexpr std::uint64_t kAttemptEveryMs = 60'000;
constexpr std::uint64_t kIdleStepMs = 200;
constexpr std::uint64_t kStopWaitMs = 1'000;
constexpr std::uint64_t kStopStepMs = 20;

}  // namespace

std::optional<DisplayRateSet> fetch_display_rates(const FxSource& source, std::uint64_t now) {
  HttpAgentConfig config = source.agent;
  config.timeout_seconds = kAttemptSeconds;
  HttpAgent agent = build_http_agent_with_config(std::move(config));
  const std::string url = source.origin + std::string(kRatesPath);
  const std::string_view headers[] = {"Accept: application/json"};
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  const ExchangeResult result = perform_exchange(agent, request, [](const HttpHead& head) {
    return head.status == 200 ? BodyPlan{true, kMaxRateBodyBytes} : BodyPlan{false, 0};
  });
  if (result.end != ExchangeEnd::BodyComplete) return std::nullopt;
  const std::string_view body(reinterpret_cast<const char*>(result.body.data()), result.body.size());
  return read_rate_reply(result.head.status, result.head.age, body, now);
}

FxLoopClock system_fx_clock() {
  return {[] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
          },
          [](std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
          [] { return read_unix_seconds(); }};
}

void run_fx_loop(const std::atomic<bool>& stop, const FxLoopClock& clock, const FxAttempt& attempt,
                 DisplayRates& rates) {
  std::uint64_t due = clock.monotonic_ms();
  while (!stop.load()) {
    if (clock.monotonic_ms() < due) {
      clock.sleep_ms(kIdleStepMs);
      continue;
    }
    auto fetched = attempt(clock.unix_seconds());
    if (fetched && !stop.load()) rates.publish(std::move(*fetched));
    due = clock.monotonic_ms() + kAttemptEveryMs;
    clock.sleep_ms(kIdleStepMs);
  }
}

Result<DisplayFxWorker, std::error_code> DisplayFxWorker::start(FxAttempt attempt, FxLoopClock clock,
                                                                DisplayRates& rates) {
  auto shared = std::make_shared<Shared>();
  try {
    // The thread owns copies of everything it uses, so it may outlive the
    // handle when a stop finds it in a slow attempt.
    std::thread thread([shared, attempt = std::move(attempt), loop_clock = clock, &rates] {
      run_fx_loop(shared->stop, loop_clock, attempt, rates);
      shared->finished.store(true);
    });
    return DisplayFxWorker(std::move(shared), std::move(thread), std::move(clock));
  } catch (const std::system_error& error) {
    return Err(error.code());
  }
}

DisplayFxWorker& DisplayFxWorker::operator=(DisplayFxWorker&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
    other.thread_.reset();
    clock_ = std::move(other.clock_);
  }
  return *this;
}

void DisplayFxWorker::stop() {
  if (!shared_) return;
  shared_->stop.store(true);
  if (!thread_) return;
  std::thread thread = std::move(*thread_);
  thread_.reset();
  for (std::uint64_t waited = 0; waited < kStopWaitMs && !shared_->finished.load(); waited += kStopStepMs) {
    clock_.sleep_ms(kStopStepMs);
  }
  if (shared_->finished.load()) {
    thread.join();
  } else {
    thread.detach();
  }
}

}  // namespace bw
