#pragma once
// A look at a key's send pacing without taking part in it: when a keyed
// reservation of a given weight could be taken, by the reservation's own
// pacing arithmetic over the rows as they stand. It reserves nothing,
// writes nothing and takes neither mutex, so a caller may ask before it
// starts work whose sends would otherwise wait.

#include <cstdint>

#include "profile/nonce_store/pacing_pass.h"

namespace bw {

struct NonceStore;  // taken by reference only (nonce_store.h)

struct KeyedSendPacing {
  std::uint64_t wait_seconds = 0;  // 0: a reservation could be taken now
  // The store holds a state that only a reservation settles (a wall clock
  // set back, a store or key whose pacing rows a first reservation
  // completes): asking again does not count the wait down, so the caller
  // leaves the decision to the reservation. `wait_seconds` is then what the
  // reservation would ask for now, or 0 before the schema is complete.
  bool settled_by_reservation = false;
};

// One read transaction. Binding on the anonymous handle or for a weight
// outside 1 to 80; store and schema failures as the reservation has them.
ProfileResult<KeyedSendPacing> read_keyed_send_pacing(NonceStore& store, std::uint32_t weight,
                                                      ActiveRule rule = ActiveRule::None);

}  // namespace bw
