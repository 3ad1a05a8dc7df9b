/*
 * Keeps finished replay results in a short list, looked up by a key the caller has hashed. Lookups
 * and inserts share one mutex, and an exception in either sets the bypass flag, which nothing here
 * clears. From then on lookups miss and inserts do nothing, so callers fall back to a full replay.
 */
#include "profile/economics/economics_replay_memo.h"

#include <new>
#include <utility>

#include "core/economics/owner_economics.h"
#include "core/json/compact_writer.h"

namespace bw::economics {
namespace {

constexpr std::size_t kRigCharge = 4'096;
constexpr std::size_t kAbsentEconomicsCharge = 4;  // "null"

// The object is written out only to be measured; a member added to the wire type but not here
// would go uncharged.
std::size_t owner_economics_compact_size(const OwnerEconomicsWire& e) {
  CompactWriter w;
  w.begin_object()
      .key("revision").text(e.revision)
      .key("power_watts").text(e.power_watts)
      .key("electricity_usd_kwh").text(e.electricity_usd_kwh)
      .key("fixed_usd_day").text(e.fixed_usd_day)
      .key("min_net_usd_day").text(e.min_net_usd_day)
      .key("fee_fraction").text(e.fee_fraction)
      .key("minimum_rental_usd").text(e.minimum_rental_usd)
      .key("provider_minimum_btc").text(e.provider_minimum_btc)
      .end_object();
  return w.size();
}

}  // namespace

void ReplayKeyHasher::add(std::span<const std::uint8_t> bytes) { hash_.update(bytes); }

void ReplayKeyHasher::add_u64(std::uint64_t value) {
  std::array<std::uint8_t, 8> le{};
  // Shifting puts the low byte first whatever the machine's byte order: 258 becomes 2, 1 and six
  // zeros.
  for (std::size_t i = 0; i < le.size(); ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
  add(le);
}

std::optional<EconomicsReplayKey> ReplayKeyHasher::digest() { return hash_.finish(); }

std::size_t estimate_replay_size(const EconomicsState& state) {
  std::size_t total = 0;
  for (const auto& [rig_id, rig] : state) {
    total += kRigCharge + rig_id.size();
    total += rig.owner_economics ? owner_economics_compact_size(*rig.owner_economics)
                                 : kAbsentEconomicsCharge;
    total += rig.last_response ? rig.last_response->size() : 0;
  }
  return total;
}

void EconomicsReplayMemo::check_injected_failure() {
  // The exchange clears the flag as it reads it, so one request fails one critical section.
  if (fail_next_.exchange(false, std::memory_order_acq_rel)) throw std::bad_alloc();
}

std::optional<EconomicsState> EconomicsReplayMemo::find(const EconomicsReplayKey& key) {
  if (bypassed()) return std::nullopt;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    check_injected_failure();
    for (const Entry& entry : entries_) {
      if (entry.key == key) {
        hits_.fetch_add(1, std::memory_order_relaxed);
        // The copy is made while the lock is held, because another thread could drop this entry as
        // soon as it is released.
        return entry.state;
      }
    }
  } catch (...) {
    bypassed_.store(true, std::memory_order_release);
  }
  return std::nullopt;
}

void EconomicsReplayMemo::remember(const EconomicsReplayKey& key, const EconomicsState& state) {
  if (bypassed()) return;
  const std::size_t size = estimate_replay_size(state);
  // Refusing a result larger than the whole budget lets the eviction loop below end with room for
  // the new entry, at the latest when the list is empty.
  if (size > kMaxEstimatedBytes) return;
  try {
    Entry entry{key, {}, size};
    for (const auto& [rig_id, rig] : state) {
      if (rig.pending_put) return;
      entry.state.emplace(rig_id, rig);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    check_injected_failure();
    for (const Entry& kept : entries_) {
      // Two threads can miss on the same key and both replay; the later one leaves the kept entry
      // in place.
      if (kept.key == key) return;
    }
    std::size_t kept_size = 0;
    for (const Entry& kept : entries_) kept_size += kept.size;
    // Either limit alone forces eviction: three entries of 8,000,000 bytes in total and a new one
    // of 500,000 exceed 8,388,608, so the oldest goes although a slot is free.
    while (!entries_.empty() &&
           (entries_.size() >= kMaxEntries || kept_size + size > kMaxEstimatedBytes)) {
      kept_size -= entries_.front().size;
      entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
  } catch (...) {
    // A failure inside the lock may leave the list half changed: stop trusting it.
    bypassed_.store(true, std::memory_order_release);
  }
}

std::size_t EconomicsReplayMemo::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

EconomicsReplayMemo& process_economics_replay_memo() {
  static EconomicsReplayMemo memo;
  return memo;
}

}  // namespace bw::economics
