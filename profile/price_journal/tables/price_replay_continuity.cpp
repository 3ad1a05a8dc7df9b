/*
 * Answers a replay from memory: the proof read from the connection is compared with the one stored
 * beside the last list, and only an equal proof on a fresh entry yields that list. One mutex
 * guards the single slot.
 */
#include "profile/price_journal/tables/price_replay_continuity.h"

#include <utility>

#include "profile/sqlite/kept_state_clock.h"

namespace bw {
ProfileResult<PriceReplayProof> read_price_replay_proof(SqliteConnection& connection, std::uint64_t store_generation,
                                                        std::string head_json,
                                                        const Ed25519PublicKey& installation_key) {
  BW_TRY(auto mark, read_connection_change_mark(connection));
  PriceReplayProof proof;
  proof.mark = mark;
  proof.store_generation = store_generation;
  proof.head_json = std::move(head_json);
  proof.installation_key = installation_key;
  return proof;
}

std::optional<PriceExecutionList> PriceReplayContinuity::lookup(const PriceReplayProof& proof) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // A miss leaves the slot filled, so holds() can be true while lookup finds nothing.
  if (!kept_ || !(kept_->proof == proof) || !kept_state_fresh(kept_->kept_at)) return std::nullopt;
  return kept_->list;
}

void PriceReplayContinuity::keep(PriceReplayProof proof, PriceExecutionList list) {
  // Built before locking, so the mutex covers only the replacement; age counts from here, not from
  // the proof's read.
  Kept next{std::move(proof), std::move(list), kept_state_clock_now()};
  std::lock_guard<std::mutex> hold(mutex_);
  kept_ = std::move(next);
}

void PriceReplayContinuity::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  kept_.reset();
}

bool PriceReplayContinuity::holds() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return kept_.has_value();
}

}  // namespace bw
