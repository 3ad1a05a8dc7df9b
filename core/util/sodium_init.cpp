#include "core/util/sodium_init.h"

#include <sodium.h>

#include <cstdlib>

namespace bw {

void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  // sodium_init fails only when the system random device cannot be opened;
  // nothing can be signed or verified safely then.
  if (!ready) std::abort();
}

}  // namespace bw
