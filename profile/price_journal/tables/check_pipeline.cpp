/*
 * Runs queued closures on helper threads and on the callers that join in. One mutex guards the
 * queue, the running count and the stop flag, and run_one is the single path by which an item is
 * taken, whether from serve, help or finish.
 */
#include "profile/price_journal/tables/check_pipeline.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "profile/price_journal/tables/parallel_checks.h"

namespace bw {

std::size_t replay_pipeline_helpers() {
  const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // The calling thread takes one place: 16 hardware threads give min(16, 8) - 1 = 7 helpers, a
  // single one gives none.
  return std::min(hardware, kMaxReplayCheckThreads) - 1;
}

ReplayCheckPipeline::ReplayCheckPipeline(std::size_t helpers) {
  try {
    helpers_.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) helpers_.emplace_back([this] { serve(); });
  } catch (const std::exception&) {
    // Fewer helpers (or none): finish() drains what is left.
  }
}

ReplayCheckPipeline::~ReplayCheckPipeline() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    // Set under the mutex, so a helper between testing its condition and going to sleep cannot
    // miss it.
    stopping_ = true;
    queue_.clear();
    idle_.wait(hold, [&] { return running_ == 0; });
  }
  queued_.notify_all();
  helpers_.clear();  // joined here, before the caller's results go away
}

void ReplayCheckPipeline::submit(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(work));
  }
  queued_.notify_one();
}

bool ReplayCheckPipeline::run_one(std::unique_lock<std::mutex>& hold) {
  if (queue_.empty()) return false;
  std::function<void()> work = std::move(queue_.front());
  queue_.pop_front();
  // Counted before the mutex is released, so finish() cannot see an empty queue and nothing
  // running while this item is in flight.
  ++running_;
  hold.unlock();
  work();
  hold.lock();
  --running_;
  if (running_ == 0 && queue_.empty()) idle_.notify_all();
  return true;
}

void ReplayCheckPipeline::serve() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    queued_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    run_one(hold);
  }
}

std::size_t ReplayCheckPipeline::waiting() {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_.size();
}

bool ReplayCheckPipeline::help() {
  std::unique_lock<std::mutex> hold(mutex_);
  return run_one(hold);
}

void ReplayCheckPipeline::finish() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (run_one(hold)) {
  }
  // Helpers may still be inside items they took before the queue ran empty.
  idle_.wait(hold, [&] { return running_ == 0 && queue_.empty(); });
}

}  // namespace bw
