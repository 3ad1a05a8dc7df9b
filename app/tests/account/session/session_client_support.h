#pragma once
// The check-in client's status lock as a holder that failed midway leaves it.

#include <mutex>

#include "app/account/session/session_client.h"

namespace bw {

class SessionCheckinClientTestPeer {
 public:
  static void poison_status(SessionCheckinClient& client) {
    std::lock_guard lock(client.status_mutex_);
    client.status_poisoned_ = true;
  }
};

}  // namespace bw
