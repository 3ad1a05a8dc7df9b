#pragma once
// The anonymous egress budget that every public request reserves from, as
// the feed runtime sees it. The budget lives in the provider nonce store,
// shared by every process of one profile; the profile layer implements this
// on it.

#include <cstdint>

namespace bw {

enum class EgressGrant : std::uint8_t {
  Granted = 0,
  Wait = 1,    // `seconds` until a unit frees up or a back-off ends
  InUse = 2,   // the store is busy in another process
  Failed = 3,  // any other store failure
};

struct EgressAnswer {
  EgressGrant grant = EgressGrant::Failed;
  std::uint64_t seconds = 0;
};

class PublicEgressBudget {
 public:
  virtual ~PublicEgressBudget() = default;
  virtual EgressAnswer reserve() = 0;
  // A rate-limit back-off of 1 to 86400 seconds, for every process; false
  // when the store refused it.
  virtual bool record_backoff(std::uint64_t seconds) = 0;
};

}  // namespace bw
