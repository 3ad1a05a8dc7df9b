#pragma once
// The one-item channel between the window thread and the profile worker.
// Either side may close it: a closed receiver refuses every send and wakes a
// sender blocked on a full slot; a closed sender lets the receiver take what
// waits and then reports the channel closed. A value that cannot be sent is
// handed back so the caller decides where it is released.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/worker/worker_clock.h"

namespace bw {

enum class SendOutcome : std::uint8_t { Accepted, Full, Closed };

template <class T>
class BoundedChannel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> slot;
    bool sender_open = true;
    bool receiver_open = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    bool is_open() const { return shared_ != nullptr; }

    // Never waits. On refusal `value` is left with the caller.
    SendOutcome try_send(T& value) {
      if (!shared_) return SendOutcome::Closed;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_open) return SendOutcome::Closed;
        if (shared_->slot) return SendOutcome::Full;
        shared_->slot.emplace(std::move(value));
      }
      shared_->changed.notify_all();
      return SendOutcome::Accepted;
    }

    // Waits for the slot to be free; false (value left with the caller)
    // when the receiver closed first.
    bool send(T& value) {
      if (!shared_) return false;
      {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [this] { return !shared_->receiver_open || !shared_->slot; });
        if (!shared_->receiver_open) return false;
        shared_->slot.emplace(std::move(value));
      }
      shared_->changed.notify_all();
      return true;
    }

    void close() {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->sender_open = false;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }

   private:
    friend class BoundedChannel;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  struct Received {
    std::optional<T> value;
    bool closed = false;  // nothing waits and the sender is gone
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
      Received r;
      {
        std::lock_guard lock(shared_->mutex);
        r = take();
      }
      shared_->changed.notify_all();
      return r;
    }

    // Waits until a value arrives, the sender closes, or `clock` reaches
    // `deadline` on its monotonic time (none: no deadline). Neither a value
    // nor closed means the deadline passed.
    Received receive_until(const WorkerClock& clock, std::optional<std::chrono::nanoseconds> deadline) {
      if (!shared_) return Received{std::nullopt, true};
      Received r;
      {
        std::unique_lock lock(shared_->mutex);
        const auto ready = [this] { return shared_->slot.has_value() || !shared_->sender_open; };
        while (!ready()) {
          if (!deadline) {
            shared_->changed.wait(lock);
            continue;
          }
          const std::chrono::nanoseconds now = clock.monotonic();
          if (now >= *deadline) break;
          clock.wait(shared_->changed, lock, *deadline - now);
        }
        r = take();
      }
      shared_->changed.notify_all();
      return r;
    }

    // Waits up to `timeout` of real time until a value waits or the sender
    // closed; takes nothing. For test drivers that must not spin.
    bool wait_ready_for(std::chrono::nanoseconds timeout) {
      if (!shared_) return true;
      std::unique_lock lock(shared_->mutex);
      return shared_->changed.wait_for(lock, timeout,
                                       [this] { return shared_->slot.has_value() || !shared_->sender_open; });
    }

    void close() {
      if (!shared_) return;
      std::optional<T> dropped;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_open = false;
        dropped.swap(shared_->slot);
      }
      shared_->changed.notify_all();
      shared_.reset();
      // `dropped` is released here, outside the lock.
    }

   private:
    friend class BoundedChannel;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Received take() {
      Received r;
      if (shared_->slot) {
        r.value.emplace(std::move(*shared_->slot));
        shared_->slot.reset();
      } else {
        r.closed = !shared_->sender_open;
      }
      return r;
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace bw
