#pragma once
// What the feed runtime needs of the live socket: open one connection and
// wait for its events. The socket thread is the only user; an adapter puts
// the live feed session behind it, tests put a fake.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace bw {

enum class LiveFeedWaitKind : std::uint8_t {
  Rig = 0,      // a rig was rented; `rig_id` names it
  Nothing = 1,  // no event yet: wait again
  Failed = 2,   // the connection failed or ended
};

struct LiveFeedWait {
  LiveFeedWaitKind kind = LiveFeedWaitKind::Nothing;
  std::string rig_id;
};

class LiveFeedSocket {
 public:
  virtual ~LiveFeedSocket() = default;
  // Waits a short while for the next event; returns early once `shutdown`
  // is raised.
  virtual LiveFeedWait next_event(const std::atomic<bool>& shutdown) = 0;
  virtual void close() = 0;
};

class LiveFeedConnector {
 public:
  virtual ~LiveFeedConnector() = default;
  // One open connection, or null when opening it failed. Gives up at
  // `deadline` or once `shutdown` is raised.
  virtual std::unique_ptr<LiveFeedSocket> connect(const std::atomic<bool>& shutdown,
                                                  std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace bw
