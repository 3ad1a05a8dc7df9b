#include "profile/price_journal/tables/verification_counters.h"

#include <atomic>

#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {
namespace {

std::atomic<std::uint64_t> g_verified_loads{0};
std::atomic<std::uint64_t> g_full_row_reads{0};

}  // namespace

VerificationCounters verification_counters() {
  return {g_verified_loads.load(std::memory_order_relaxed), g_full_row_reads.load(std::memory_order_relaxed),
          price_execution_row_decodes()};
}

void count_verified_load() { g_verified_loads.fetch_add(1, std::memory_order_relaxed); }
void count_full_row_read() { g_full_row_reads.fetch_add(1, std::memory_order_relaxed); }

}  // namespace bw
