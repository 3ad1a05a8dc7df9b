#pragma once
// The two cross-process mutexes of a store, always tried without waiting:
// the store-path mutex first, then, for keyed work, the key mutex. Dropping
// the pair releases the key mutex first.

#include <cstdint>

#include "platform/locks/named_mutex.h"
#include "profile/profile_error.h"

namespace bw {

struct NonceStore;  // taken by reference only (nonce_store.h)

struct StoreLocks {
  NamedMutexGuard store_guard;
  NamedMutexGuard key_guard;  // declared last: released first
};

// Held elsewhere: InUse; a name of the wrong form (a keyed operation on the
// anonymous handle): Binding; any other failure: Io.
ProfileResult<StoreLocks> take_store_locks(NonceStore& store, bool keyed);

// The wall-clock seconds and the nonce candidate of one reading: Corrupt
// before 1970, Overflow for a candidate of 0 (the 100-microsecond clock).
struct WallReading {
  double seconds = 0;          // whole seconds + nanoseconds / 1e9
  std::int64_t candidate = 0;  // whole seconds * 10000 + nanoseconds / 100000
};
ProfileResult<WallReading> read_wall(std::int64_t wall_nanoseconds);

// The wall-clock second a nonce's candidate names: when it was reserved, or
// later for one reserved after the clock was set back (its nonces run ahead).
inline std::uint64_t nonce_candidate_second(std::uint64_t nonce) { return nonce / 10000; }

}  // namespace bw
