/*
 * Relaxed atomic adds suffice here: no increment is lost between threads, and none orders other
 * memory.
 */
#include "profile/price_journal/tables/verification_counters.h"

namespace bw {

void count_verified_load() { VerificationCounts::verified_loads_.fetch_add(1, std::memory_order_relaxed); }
void count_full_row_read() { VerificationCounts::full_row_reads_.fetch_add(1, std::memory_order_relaxed); }

}  // namespace bw
