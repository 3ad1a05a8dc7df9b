#pragma once
// The join supervisor: every short-lived feed thread is handed to it once
// started, and it joins each one soon after it finishes (within about
// 25 ms), and all of them at shutdown, so that no feed thread outlives the
// runtime.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "client/public_feed/feed_thread.h"
#include "client/public_feed/feed_scheduler.h"
#include "platform/threads/message_channel.h"

namespace bw {

inline constexpr std::chrono::milliseconds kJoinSupervisorPoll{25};

using ThreadChannel = MessageChannel<FeedThread>;

struct SupervisorBlock {
  std::mutex mutex;
  std::optional<ThreadChannel::Sender> sender;  // none once the supervisor stops
  std::atomic<bool> finished{false};
};

// Runs until `shutdown` is raised or every sender is gone.
void run_join_supervisor(ThreadChannel::Receiver handles, SupervisorBlock& block,
                         const std::atomic<bool>& shutdown);

// Hands a started thread to the supervisor; once the supervisor has begun
// to stop, the thread is joined here at once.
FeedOutcome register_feed_thread(SupervisorBlock& block, FeedThread thread);

// Wakes the supervisor, after the shutdown flag was raised.
void wake_join_supervisor(SupervisorBlock& block);

}  // namespace bw
