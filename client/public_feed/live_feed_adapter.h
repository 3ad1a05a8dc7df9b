#pragma once
// The runtime's connector on the live feed session: opens the public socket
// with the feed's configuration and turns each wait of its loop into an
// event for the socket thread.

#include <atomic>
#include <chrono>
#include <memory>

#include "client/live_feed/live_feed_session.h"
#include "client/public_feed/live_feed_connector.h"

namespace bw {

class LiveFeedSessionConnector final : public LiveFeedConnector {
 public:
  explicit LiveFeedSessionConnector(LiveFeedConfig config) : config_(std::move(config)) {}
  std::unique_ptr<LiveFeedSocket> connect(const std::atomic<bool>& shutdown,
                                          std::chrono::steady_clock::time_point deadline) override;

 private:
  LiveFeedConfig config_;
};

}  // namespace bw
