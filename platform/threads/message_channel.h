#pragma once
// A channel that hands values from one thread to another: a queue of at
// most `capacity` values (0: unbounded), any number of senders (copies of
// one Sender) and one receiver. Either side may close it: a closed receiver
// refuses every send and wakes a sender waiting for room; once every sender
// has gone the receiver takes what waits and then reports the channel
// closed. A value that cannot be sent stays with the caller, who decides
// where it is released. Values the receiver leaves behind are released
// outside the lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/util/clock.h"

namespace bw {

enum class SendOutcome : std::uint8_t { Accepted, Full, Closed };

template <class T>
class MessageChannel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver_open = true;

    bool has_room() const { return capacity == 0 || queue.size() < capacity; }
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender& operator=(const Sender& other) {
      if (this != &other) {
        close();
        shared_ = other.shared_;
        attach();
      }
      return *this;
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { close(); }

    bool is_open() const { return shared_ != nullptr; }

    // Never waits. On refusal `value` is left with the caller.
    SendOutcome try_send(T& value) { return try_send(std::move(value)); }
    SendOutcome try_send(T&& value) {
      if (!shared_) return SendOutcome::Closed;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_open) return SendOutcome::Closed;
        if (!shared_->has_room()) return SendOutcome::Full;
        shared_->queue.push_back(std::move(value));
      }
      shared_->changed.notify_all();
      return SendOutcome::Accepted;
    }

    // Waits for room; false (value left with the caller) when the receiver
    // closed first.
    bool send(T& value) {
      if (!shared_) return false;
      {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [this] { return !shared_->receiver_open || shared_->has_room(); });
        if (!shared_->receiver_open) return false;
        shared_->queue.push_back(std::move(value));
      }
      shared_->changed.notify_all();
      return true;
    }

    // Wakes a receiver waiting in receive_for.
    void wake() {
      if (!shared_) return;
      { std::lock_guard lock(shared_->mutex); }
      shared_->changed.notify_all();
    }

    // This sender goes; the channel closes when it was the last.
    void close() {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        --shared_->senders;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }

   private:
    friend class MessageChannel;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
    void attach() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    std::shared_ptr<Shared> shared_;
  };

  // What one receive found.
  struct Received {
    std::optional<T> value;
    bool closed = false;  // nothing waits and every sender is gone
  };

  class Receiver {
   public:
    Receiver() = default;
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

    bool is_open() const { return shared_ != nullptr; }

    Received try_receive() {
      if (!shared_) return Received{std::nullopt, true};
      return take(std::unique_lock(shared_->mutex));
    }

    // Waits up to `timeout` of real time for a value or for the last sender
    // to go.
    Received receive_for(std::chrono::nanoseconds timeout) {
      return receive_for(timeout, [] { return false; });
    }
    // The same, ending early once `stop` holds; for a receiver that must
    // also watch a flag.
    template <class Stop>
    Received receive_for(std::chrono::nanoseconds timeout, Stop stop) {
      if (!shared_) return Received{std::nullopt, true};
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait_for(lock, timeout, [this, &stop] { return ready() || stop(); });
      return take(std::move(lock));
    }

    // Waits until a value arrives, the last sender goes, or `clock` reaches
    // `deadline` on its monotonic time (none: no deadline). Neither a value
    // nor closed means the deadline passed. The wait is the clock's, so a
    // test can step time itself.
    Received receive_until(const Clock& clock, std::optional<std::chrono::nanoseconds> deadline) {
      if (!shared_) return Received{std::nullopt, true};
      std::unique_lock lock(shared_->mutex);
      while (!ready()) {
        if (!deadline) {
          shared_->changed.wait(lock);
          continue;
        }
        const std::chrono::nanoseconds now = clock.monotonic();
        if (now >= *deadline) break;
        clock.wait(shared_->changed, lock, *deadline - now);
      }
      return take(std::move(lock));
    }

    // Waits up to `timeout` of real time until a value waits or the last
    // sender went; takes nothing. For test drivers that must not spin.
    bool wait_ready_for(std::chrono::nanoseconds timeout) {
      if (!shared_) return true;
      std::unique_lock lock(shared_->mutex);
      return shared_->changed.wait_for(lock, timeout, [this] { return ready(); });
    }

    void close() {
      if (!shared_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_open = false;
        dropped.swap(shared_->queue);
      }
      shared_->changed.notify_all();
      shared_.reset();
      // `dropped` is released here, outside the lock.
    }

   private:
    friend class MessageChannel;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    bool ready() const { return !shared_->queue.empty() || shared_->senders == 0; }
    // Takes the first value, if any, then wakes a sender waiting for room.
    Received take(std::unique_lock<std::mutex> lock) {
      Received r;
      if (!shared_->queue.empty()) {
        r.value.emplace(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
      } else {
        r.closed = shared_->senders == 0;
      }
      lock.unlock();
      shared_->changed.notify_all();
      return r;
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
