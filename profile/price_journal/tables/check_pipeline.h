#pragma once
// A few threads that run the pure checks of one replay while the thread that
// owns the connection goes on reading the next rows: a replay that read a
// batch and then waited for its checks left the helpers idle during every
// read. Work is queued in the order it is read; its results are written to
// places of the caller's, which merges them in row order after finish(), so
// that the first refusal is the one a single-threaded replay meets. No
// helper ever touches SQLite.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bw {

class ReplayCheckPipeline {
 public:
  // Starts up to `helpers` threads (fewer, or none, when no more can be
  // started: finish() then runs what is left on the calling thread).
  explicit ReplayCheckPipeline(std::size_t helpers);
  // Drops work not yet started and joins the helpers.
  ~ReplayCheckPipeline();
  ReplayCheckPipeline(const ReplayCheckPipeline&) = delete;
  ReplayCheckPipeline& operator=(const ReplayCheckPipeline&) = delete;

  // Queues `work`, which must not throw (each item keeps what it threw in
  // its own result).
  void submit(std::function<void()> work);
  // Takes part in the queued work and returns once all of it has run.
  void finish();
  // The items queued and not yet started.
  std::size_t waiting();
  // Runs one queued item on the calling thread; false when none waits.
  bool help();

 private:
  bool run_one(std::unique_lock<std::mutex>& hold);
  void serve();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> helpers_;
};

// The helpers a replay starts beside the thread that reads its rows.
std::size_t replay_pipeline_helpers();

}  // namespace bw
