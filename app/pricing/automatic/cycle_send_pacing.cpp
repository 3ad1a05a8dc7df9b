#include "app/pricing/automatic/cycle_send_pacing.h"

#include "app/interfaces/window_texts.h"
#include "platform/time/local_time_texts.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/send_pacing_read.h"

namespace bw {

StorageResult<std::uint64_t> read_cycle_write_wait(ProfileHandle& handle) {
  std::optional<NonceStore>& store = handle.nonce_stores().selected_key;
  if (!store || store->k.empty()) return std::uint64_t{0};
  BW_TRY_AS(storage_error, auto pacing, read_keyed_send_pacing(*store, kCycleWriteWeight, ActiveRule::ClaimedProbe));
  if (pacing.settled_by_reservation) return std::uint64_t{0};
  return pacing.wait_seconds;
}

std::string cycle_pacing_wait_sentence(std::uint64_t seconds) {
  // An ordinary wait, not a hold: the cycle stays due and goes on by itself.
  // The budget's own words, which the window counts down.
  return "Automatic pricing: " + std::string(kBudgetWaitOpening) + format_duration(seconds) +
         ") before its next listing write.";
}

}  // namespace bw
