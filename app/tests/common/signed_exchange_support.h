#pragma once
// The exchange lock as a holder that unwound while holding it leaves it.

#include "app/common/signed_exchange.h"

namespace bw {

class ExchangeLockTestPeer {
 public:
  static void mark_broken(ExchangeLock& lock) { lock.broken_.store(true); }
};

}  // namespace bw
