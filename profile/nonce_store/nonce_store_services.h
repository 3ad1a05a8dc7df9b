#pragma once
// What the provider-nonce store reads time, randomness and its lock files
// from: passed along by every layer that opens one, so kept apart from the
// store itself.

#include <string>

#include "core/util/clock.h"
#include "core/util/random.h"

namespace bw {

// What the store reads time, randomness and its lock files from.
struct NonceStoreServices {
  const Clock* clock = nullptr;   // null: the system clocks
  RandomSource* random = nullptr;       // null: the system generator
  std::string lock_directory;           // empty: the per-user default
};

}  // namespace bw
