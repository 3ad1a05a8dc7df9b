/*
 * Collects the handles of started feed threads on one supervisor thread, which joins each once it
 * has finished. Registration and the supervisor's stop meet at the block's mutex: while the sender
 * is there it takes the handle, and once it is gone the registering caller joins the thread
 * itself.
 */
#include "client/public_feed/join_supervisor.h"

#include <vector>

namespace bw {

void run_join_supervisor(ThreadChannel::Receiver handles, SupervisorBlock& block,
                         const std::atomic<bool>& shutdown) {
  std::vector<FeedThread> threads;
  auto join_all = [&threads] {
    for (FeedThread& t : threads) t.join();
    threads.clear();
  };
  for (;;) {
    if (auto r = handles.try_receive(); r.value) {
      threads.push_back(std::move(*r.value));
      continue;
    }
    std::erase_if(threads, [](FeedThread& t) {
      if (!t.finished()) return false;
      t.join();
      return true;
    });
    if (shutdown.load(std::memory_order_acquire)) {
      { std::lock_guard lock(block.mutex); block.sender.reset(); }
      // The sender was reset under the mutex first, so no registration can slip a handle in behind
      // this last drain and leave it unjoined.
      for (auto r = handles.try_receive(); r.value; r = handles.try_receive()) {
        threads.push_back(std::move(*r.value));
      }
      join_all();
      block.finished.store(true);
      return;
    }
    auto r = handles.receive_for(kJoinSupervisorPoll,
                                 [&shutdown] { return shutdown.load(std::memory_order_acquire); });
    if (r.value) {
      threads.push_back(std::move(*r.value));
    } else if (r.closed) {
      join_all();
      block.finished.store(true);
      return;
    }
  }
}

FeedOutcome register_feed_thread(SupervisorBlock& block, FeedThread thread) {
  std::unique_lock lock(block.mutex);
  if (!block.sender) {
    // The join can last as long as the thread runs, so the mutex is not held across it.
    lock.unlock();
    thread.join();
    return FeedOutcome::Ok;
  }
  // Unbounded, and the supervisor's receiver lives while a sender is held.
  if (block.sender->try_send(thread) != SendOutcome::Accepted) return FeedOutcome::Internal;
  return FeedOutcome::Ok;
}

void wake_join_supervisor(SupervisorBlock& block) {
  std::lock_guard lock(block.mutex);
  if (block.sender) block.sender->wake();
}

}  // namespace bw
