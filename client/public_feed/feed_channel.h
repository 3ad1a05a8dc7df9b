#pragma once
// The channels between the feed threads and the profile worker. A bounded
// channel never makes its sender wait: a message that does not fit, or
// whose receiver is gone, is handed back as refused and the sender carries
// on. The receiver learns when every sender has gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace bw {

template <class T>
class FeedChannel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver = true;
  };

 public:
  class Sender {
   public:
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender& operator=(const Sender& other) {
      if (this != &other) {
        detach();
        shared_ = other.shared_;
        attach();
      }
      return *this;
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        detach();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { detach(); }

    // False, with nothing queued, when the channel is full or its receiver
    // is gone.
    bool try_send(T value) {
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver) return false;
        if (shared_->capacity != 0 && shared_->queue.size() >= shared_->capacity) return false;
        shared_->queue.push_back(std::move(value));
      }
      shared_->cv.notify_all();
      return true;
    }
    // Wakes a receiver waiting in receive_for.
    void wake() {
      { std::lock_guard lock(shared_->mutex); }
      shared_->cv.notify_all();
    }

   private:
    friend class FeedChannel;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
    void attach() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    void detach() {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        --shared_->senders;
      }
      shared_->cv.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  // What one receive found.
  struct Received {
    std::optional<T> value;
    bool closed = false;  // nothing waiting and every sender gone
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    Received try_receive() {
      std::lock_guard lock(shared_->mutex);
      return take();
    }
    // Waits up to `timeout` for a message or for the last sender to go.
    Received receive_for(std::chrono::nanoseconds timeout) {
      std::unique_lock lock(shared_->mutex);
      shared_->cv.wait_for(lock, timeout,
                           [this] { return !shared_->queue.empty() || shared_->senders == 0; });
      return take();
    }
    // Waits a short while unless `stop` holds; for a receiver that must
    // also watch a flag.
    template <class Stop>
    Received receive_for(std::chrono::nanoseconds timeout, Stop stop) {
      std::unique_lock lock(shared_->mutex);
      shared_->cv.wait_for(lock, timeout, [this, &stop] {
        return !shared_->queue.empty() || shared_->senders == 0 || stop();
      });
      return take();
    }

   private:
    friend class FeedChannel;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Received take() {
      Received r;
      if (!shared_->queue.empty()) {
        r.value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
      } else {
        r.closed = shared_->senders == 0;
      }
      return r;
    }
    void close() {
      if (!shared_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver = false;
        dropped.swap(shared_->queue);
      }
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  // `capacity` 0 makes an unbounded channel.
  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto shared = std::make_shared<Shared>();
    shared->capacity = capacity;
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace bw
