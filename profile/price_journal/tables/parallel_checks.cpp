#include "profile/price_journal/tables/parallel_checks.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace bw {
namespace {

// Below this many items per thread, starting one costs more than it saves.
constexpr std::size_t kItemsPerThread = 8;

}  // namespace

std::size_t replay_check_threads(std::size_t count) {
  const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t wanted = std::max<std::size_t>(1, count / kItemsPerThread);
  return std::min({hardware, kMaxReplayCheckThreads, wanted});
}

std::vector<std::exception_ptr> run_replay_checks(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> thrown(count);
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        work(i);
      } catch (...) {
        thrown[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t threads = replay_check_threads(count);
    try {
      helpers.reserve(threads - 1);
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
    } catch (const std::exception&) {
      // Fewer helpers (or none): the calling thread drains what is left.
    }
    drain();
  }  // the helpers are joined here, before anything they wrote is read
  return thrown;
}

}  // namespace bw
