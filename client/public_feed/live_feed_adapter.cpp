/*
 * Puts a public socket behind the runtime's socket interface: connecting yields an owned wrapper
 * or null, and each wait on the wrapper becomes one event.
 */
#include "client/public_feed/live_feed_adapter.h"

#include <optional>
#include <utility>

namespace bw {
namespace {

class SessionSocket final : public LiveFeedSocket {
 public:
  explicit SessionSocket(PublicSocket socket) : socket_(std::move(socket)) {}

  LiveFeedWait next_event(const std::atomic<bool>& shutdown) override {
    // After close() the socket is gone, so a later wait reports Failed.
    if (!socket_) return {LiveFeedWaitKind::Failed, {}};
    auto next = run_public_socket_loop(*socket_, &shutdown);
    if (!next) return {LiveFeedWaitKind::Failed, {}};
    // An empty inner value is a wait that ended without an event; the connection stays open.
    if (!*next) return {LiveFeedWaitKind::Nothing, {}};
    return {LiveFeedWaitKind::Rig, std::move(**next)};
  }
  // Dropping the socket closes it and frees the process's live socket slot.
  void close() override { socket_.reset(); }

 private:
  std::optional<PublicSocket> socket_;
};

}  // namespace

std::unique_ptr<LiveFeedSocket> LiveFeedSessionConnector::connect(
    const std::atomic<bool>& shutdown, std::chrono::steady_clock::time_point deadline) {
  auto socket = connect_public_socket(config_, shutdown, deadline);
  if (!socket) return nullptr;
  return std::make_unique<SessionSocket>(std::move(*socket));
}

}  // namespace bw
