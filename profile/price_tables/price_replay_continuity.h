#pragma once
// The last price journal replay of one connection, kept with what proves
// that a new replay would read the very same input: the connection's
// change mark (see connection_change_mark.h), the store generation, the
// head and the installation key. Any difference replays in full; a hit
// hands back a copy of exactly the list the full replay produced.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/price_execution/open_price_execution.h"
#include "profile/profile_error.h"
#include "profile/sqlite/connection_change_mark.h"
#include "profile/sqlite/sqlite_connection.h"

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

  std::optional<std::vector<OpenPriceExecution>> lookup(const PriceReplayProof& proof) const;
  // Replaces whatever was kept.
  void keep(PriceReplayProof proof, const std::vector<OpenPriceExecution>& list);
  void clear();
  bool holds() const;

 private:
  struct Kept {
    PriceReplayProof proof;
    std::vector<OpenPriceExecution> list;
  };
  mutable std::mutex mutex_;
  std::optional<Kept> kept_;
};

}  // namespace bw
