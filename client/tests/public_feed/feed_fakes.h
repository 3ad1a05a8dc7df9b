#pragma once
// Test doubles of the feed runtime's services: a clock the test steps, an
// egress budget that answers as told, a page source and a live feed
// connector that hold or answer on the test's word. The threads wait for
// the test only on condition variables, in short slices; nothing sleeps.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "client/public_feed/live_feed_connector.h"
#include "client/public_feed/public_egress.h"
#include "client/public_feed/public_page_source.h"
#include "testing/fake_clock.h"

namespace bw::feed_test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kSlice{1};
inline constexpr std::chrono::seconds kPatience{10};

// Threads of this process, from /proc.
inline std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

// Something the test waits for: the fakes notify it whenever they change.
class Signal {
 public:
  // Without the lock: the fakes call it holding their own. A wake-up lost
  // this way costs one slice.
  void notify() { cv_.notify_all(); }
  // True once `pred` holds; false after kPatience of real time.
  template <class Pred>
  bool wait_for(Pred pred) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock lock(mutex_);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      cv_.wait_for(lock, kSlice);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Where the feed tests' monotonic clock starts.
inline constexpr MonoInstant kFeedMonotonicStart = std::chrono::milliseconds(1'000'000'000);

// Answers every reservation with `answer` unless told otherwise.
class FakeEgress final : public PublicEgressBudget {
 public:
  struct Shared {
    EgressAnswer answer{EgressGrant::Granted, 0};
    std::deque<EgressAnswer> script;  // answered first, in order
    bool backoff_ok = true;
    std::size_t reservations = 0;
    std::vector<std::uint64_t> backoffs;
  };
  explicit FakeEgress(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  EgressAnswer reserve() override {
    ++shared_->reservations;
    if (!shared_->script.empty()) {
      const EgressAnswer next = shared_->script.front();
      shared_->script.pop_front();
      return next;
    }
    return shared_->answer;
  }
  bool record_backoff(std::uint64_t seconds) override {
    shared_->backoffs.push_back(seconds);
    return shared_->backoff_ok;
  }

 private:
  std::shared_ptr<Shared> shared_;  // the worker thread (the test's) only
};

// Holds every fetch until the test answers it or the cancel flag rises.
class FakePages final : public PublicPageSource {
 public:
  using Answer = std::function<PublicFetchResult(const PublicRequest&)>;
  explicit FakePages(Signal& signal) : signal_(signal) {}

  PublicFetchResult fetch(const PublicRequest& request, const std::atomic<bool>& cancel) override {
    std::unique_lock lock(mutex_);
    ++started_;
    signal_.notify();
    while (!answer_ && !cancel.load()) cv_.wait_for(lock, kSlice);
    ++returned_;
    if (cancel.load()) ++cancelled_;
    signal_.notify();
    if (answer_) return answer_(request);
    return Err{PublicFetchError{PublicFetchErrorKind::Unavailable}};
  }
  // From now on every fetch, waiting or new, gets `answer`.
  void answer_with(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      answer_ = std::move(answer);
    }
    cv_.notify_all();
  }
  std::size_t started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::size_t returned() {
    std::lock_guard lock(mutex_);
    return returned_;
  }
  std::size_t cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  Signal& signal_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Answer answer_;
  std::size_t started_ = 0;
  std::size_t returned_ = 0;
  std::size_t cancelled_ = 0;
};

// Either refuses every connection at once, or opens a socket that delivers
// the rig ids the test pushes.
class FakeConnector final : public LiveFeedConnector {
 public:
  explicit FakeConnector(Signal& signal) : signal_(signal) {}

  std::unique_ptr<LiveFeedSocket> connect(const std::atomic<bool>&,
                                          std::chrono::steady_clock::time_point) override {
    std::lock_guard lock(mutex_);
    ++connects_;
    signal_.notify();
    if (!accept_) return nullptr;
    return std::make_unique<Socket>(*this);
  }
  void accept_connections(bool accept) {
    std::lock_guard lock(mutex_);
    accept_ = accept;
  }
  void push_rig(std::string rig_id) {
    std::lock_guard lock(mutex_);
    rigs_.push_back(std::move(rig_id));
  }
  void fail_socket() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }
  std::size_t connects() {
    std::lock_guard lock(mutex_);
    return connects_;
  }
  std::size_t polls() {
    std::lock_guard lock(mutex_);
    return polls_;
  }
  std::size_t delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  std::size_t closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  class Socket final : public LiveFeedSocket {
   public:
    explicit Socket(FakeConnector& owner) : owner_(owner) {}
    LiveFeedWait next_event(const std::atomic<bool>& shutdown) override {
      std::unique_lock lock(owner_.mutex_);
      ++owner_.polls_;
      owner_.signal_.notify();
      if (owner_.fail_) return {LiveFeedWaitKind::Failed, {}};
      if (owner_.rigs_.empty() && !shutdown.load()) owner_.cv_.wait_for(lock, kSlice);
      if (owner_.rigs_.empty()) return {LiveFeedWaitKind::Nothing, {}};
      LiveFeedWait w{LiveFeedWaitKind::Rig, owner_.rigs_.front()};
      owner_.rigs_.pop_front();
      ++owner_.delivered_;
      return w;
    }
    void close() override {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.closed_;
      owner_.signal_.notify();
    }

   private:
    FakeConnector& owner_;
  };

  Signal& signal_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool accept_ = false;
  bool fail_ = false;
  std::deque<std::string> rigs_;
  std::size_t connects_ = 0;
  std::size_t polls_ = 0;
  std::size_t delivered_ = 0;
  std::size_t closed_ = 0;
};

}  // namespace bw::feed_test
