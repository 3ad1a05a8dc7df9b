/*
 * Keeps one process-wide flag that a caller takes without waiting.
 */
#include "client/live_feed/public_socket_slot.h"

#include <atomic>

namespace bw {
namespace {
std::atomic<bool> g_public_socket_slot{false};
}  // namespace

bool acquire_public_socket_slot() noexcept {
  bool expected = false;
  return g_public_socket_slot.compare_exchange_strong(expected, true, std::memory_order_acq_rel,
                                                      std::memory_order_acquire);
}

// Does not check who holds the slot, so only its holder may call this.
void release_public_socket_slot() noexcept {
  g_public_socket_slot.store(false, std::memory_order_release);
}

}  // namespace bw
