#pragma once
// The feed's threads: each started with a 2 MiB stack (always; no setting
// from the environment changes it) and named for its role. Linux keeps 15
// bytes of a thread's name, so the system sees a short form of each role's
// name.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace bw {

inline constexpr std::size_t kFeedThreadStackBytes = 2 * 1024 * 1024;

struct FeedThreadName {
  std::string_view full;
  std::string_view system;  // at most 15 bytes
};
inline constexpr FeedThreadName kJoinSupervisorThread{"brackenway-public-join-supervisor",
                                                      "bw-pub-joiner"};
inline constexpr FeedThreadName kAuthorityDeadlineThread{"brackenway-public-authority-deadline",
                                                         "bw-pub-deadline"};
inline constexpr FeedThreadName kPublicSocketThread{"brackenway-public-socket", "bw-pub-socket"};
inline constexpr FeedThreadName kPublicHttpThread{"brackenway-public-http", "bw-pub-http"};

// One started thread. Joined by join(), or by the destructor when nobody
// did, so a thread is never left running behind its handle.
class FeedThread {
 public:
  // Nothing when the system refuses a new thread. An exception that escapes
  // `body` ends the thread, never the process: `on_failure` (when given) is
  // called on the thread after the body unwound, and failed() says so.
  static std::optional<FeedThread> start(const FeedThreadName& name, std::function<void()> body,
                                         std::function<void()> on_failure = {});

  FeedThread(FeedThread&& other) noexcept;
  FeedThread& operator=(FeedThread&& other) noexcept;
  FeedThread(const FeedThread&) = delete;
  FeedThread& operator=(const FeedThread&) = delete;
  ~FeedThread();

  // The body has returned (join() will not wait long).
  bool finished() const;
  // The body ended by an exception.
  bool failed() const;
  void join();
  std::string_view name() const { return name_; }

 private:
  FeedThread() = default;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string_view name_;
};

}  // namespace bw
