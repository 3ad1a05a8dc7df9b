/*
 * Keeps finished replay results in a short first-in, first-out queue, found by fingerprint key. A
 * caller tries lookup first and, on a miss, replays and hands the result to offer, which admits it
 * by cost and evicts from the front. Both work under one mutex, and an exception caught in either
 * sets a flag that nothing here clears: from then on lookup misses and offer does nothing.
 */
#include "profile/price_journal/tables/price_replay_memo.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/util/saturating.h"

namespace bw {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Clamps instead of wrapping, so an enormous input is refused as too costly rather than passing as
// cheap.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}
}  // namespace

void PriceReplayMemo::check_injected_failure() const {
  // The exchange clears the request as it reads it, so one request throws once.
  if (fail_next_.exchange(false, std::memory_order_acq_rel)) throw std::bad_alloc();
}

std::uint64_t PriceReplayMemo::cost_of(const PriceReplayFingerprint& fingerprint,
                                       std::size_t executions) {
  // 1,000,000 bytes and 10 executions cost 2,000,000 + 40,960 = 2,040,960.
  return saturating_add(saturating_mul(2, fingerprint.byte_count),
                        saturating_mul(4096, static_cast<std::uint64_t>(executions)));
}

std::optional<PriceExecutionList> PriceReplayMemo::lookup(const Sha512& key) const {
  if (bypassed()) return std::nullopt;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    // Asked again under the lock: another thread may have failed while this one waited.
    if (bypassed()) return std::nullopt;
    check_injected_failure();
    for (const Entry& e : entries_) {
      if (e.key == key) return e.list;
    }
    return std::nullopt;
  } catch (...) {
    poisoned_.store(true, std::memory_order_release);
    return std::nullopt;
  }
}

void PriceReplayMemo::offer(const PriceReplayFingerprint& fingerprint, const PriceExecutionList& list) {
  if (bypassed()) return;
  // An empty list passes this test.
  if (!std::all_of(list.begin(), list.end(),
                   [](const OpenPriceExecution& e) { return e.is_terminal(); })) {
    return;
  }
  const std::uint64_t cost = cost_of(fingerprint, list.size());
  if (cost > kMaxCost) return;
  try {
    // Shared, not copied: no holder changes a list another holds.
    Entry entry{fingerprint.key, list, cost};
    std::lock_guard<std::mutex> hold(mutex_);
    if (bypassed()) return;
    check_injected_failure();
    for (const Entry& e : entries_) {
      if (e.key == fingerprint.key) return;
    }
    while (entries_.size() >= kMaxEntries) entries_.pop_front();
    // Holding costs 20,000,000 and 10,000,000, an offer of 15,000,000 drops the first for the
    // count; the 25,000,000 left then fits.
    auto total = [&] {
      std::uint64_t sum = 0;
      for (const Entry& e : entries_) sum = saturating_add(sum, e.cost);
      return sum;
    };
    while (!entries_.empty() && saturating_add(total(), cost) > kMaxCost) entries_.pop_front();
    entries_.push_back(std::move(entry));
  } catch (...) {
    poisoned_.store(true, std::memory_order_release);
  }
}

std::size_t PriceReplayMemo::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

// Ignores the bypass flag, so it can be true for a key that lookup no longer answers.
bool PriceReplayMemo::stored(const Sha512& key) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.key == key; });
}

PriceReplayMemo& process_price_replay_memo() {
  static PriceReplayMemo memo;
  return memo;
}

}  // namespace bw
