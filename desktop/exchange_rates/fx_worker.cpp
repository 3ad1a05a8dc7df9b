#include "desktop/exchange_rates/fx_worker.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "client/http/http_exchange.h"
#include "desktop/exchange_rates/rate_reply.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

constexpr std::uint32_t kAttemptSeconds = 5;
constexpr std::uint64_t kAttemptEveryMs = 60'000;
constexpr std::uint64_t kIdleStepMs = 200;

}  // namespace

FxSource display_rates_source(const ClientSettings& settings, std::vector<std::string> resolve) {
  FxSource source;
  source.origin = settings.exchange_rate_origin;
  source.agent.ca_bundle_pem = settings.ca_bundle_pem;
  source.agent.resolve = std::move(resolve);
  return source;
}

std::optional<DisplayRateSet> fetch_display_rates(const FxSource& source, std::uint64_t now,
                                                  const std::atomic<bool>& stop) {
  HttpAgentConfig config = source.agent;
  config.timeout_seconds = kAttemptSeconds;
  HttpAgent agent = build_http_agent_with_config(std::move(config));
  const std::string url = source.origin + std::string(kRatesPath);
  const std::string_view headers[] = {"Accept: application/json"};
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.cancel = &stop;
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
    auto fetched = attempt(clock.unix_seconds(), stop);
    if (fetched && !stop.load()) rates.publish(std::move(*fetched));
    due = clock.monotonic_ms() + kAttemptEveryMs;
    clock.sleep_ms(kIdleStepMs);
  }
}

Result<DisplayFxWorker, std::error_code> DisplayFxWorker::start(FxAttempt attempt, FxLoopClock clock,
                                                                DisplayRates& rates) {
  auto shared = std::make_shared<Shared>();
  try {
    std::thread thread([shared, attempt = std::move(attempt), loop_clock = std::move(clock), &rates] {
      // An escaping exception would end the process; here the rates just
      // stop being refreshed and grow stale, like any failed attempt.
      try {
        run_fx_loop(shared->stop, loop_clock, attempt, rates);
      } catch (...) {
      }
    });
    return DisplayFxWorker(std::move(shared), std::move(thread));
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
