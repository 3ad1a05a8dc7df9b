#pragma once
// The last price journal replay of one connection, kept with what proves
// that a new replay would read the very same input: the connection's
// change mark (see connection_change_mark.h), the store generation, the
// head and the installation key. Any difference replays in full; a hit
// hands back exactly the list the full replay produced, shared. What no
// mark can see (bytes changed in the file beneath the connection's lock)
// is left to the full replay, so nothing is kept longer than a kept
// replay state (kKeptStateInterval).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/profile_error.h"
#include "profile/sqlite/connection_change_mark.h"

namespace bw {

struct PriceReplayProof {
  ConnectionChangeMark mark;
  std::uint64_t store_generation = 0;
  std::string head_json;
  Ed25519PublicKey installation_key{};

  bool operator==(const PriceReplayProof&) const = default;
};

// Read on the connection itself, in the replay's own read.
ProfileResult<PriceReplayProof> read_price_replay_proof(SqliteConnection& connection, std::uint64_t store_generation,
                                                        std::string head_json,
                                                        const Ed25519PublicKey& installation_key);

class PriceReplayContinuity {
 public:
  PriceReplayContinuity() = default;
  PriceReplayContinuity(const PriceReplayContinuity&) = delete;
  PriceReplayContinuity& operator=(const PriceReplayContinuity&) = delete;

  std::optional<PriceExecutionList> lookup(const PriceReplayProof& proof) const;
  // Replaces whatever was kept.
  void keep(PriceReplayProof proof, PriceExecutionList list);
  void clear();
  bool holds() const;

 private:
  struct Kept {
    PriceReplayProof proof;
    PriceExecutionList list;
    std::chrono::steady_clock::time_point kept_at{};
  };
  mutable std::mutex mutex_;
  std::optional<Kept> kept_;
};

}  // namespace bw
