#pragma once
// The worker's hold on the running public market feed: what the settings
// and close commands ask of it, and the account tick's upkeep that starts,
// extends and retires the feed runtime within the observation deadline the
// account session grants (its ready-until time). Without a running feed
// every command call is a no-op and the feed counts as not running.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "client/public_feed/public_feed_state.h"
#include "core/util/result.h"

namespace bw {

class SharedStatusCell;

// The four calls the commands make, so that tests can stand in for a feed.
class PublicFeedHolder;

class PublicFeedControl {
 public:
  virtual ~PublicFeedControl() = default;
  // The holder that steps a started feed, when this is one; a stand-in
  // that only takes the owner's choices is none.
  virtual PublicFeedHolder* holder() { return nullptr; }
  virtual bool running() const = 0;
  // Shuts the feed down and forgets it.
  virtual void drop() = 0;
  // The owner's public-connection choice for a running feed, which keeps
  // its own activity; true only when the feed took it.
  virtual bool set_connections(bool enabled, std::uint8_t count) = 0;
  // The market display currency (0 BTC, 1 LTC, 2 DOGE, 3 ETH, 4 BCH); the
  // feed ignores it while it is busy or when nothing changes, and an
  // unknown byte is ignored here.
  virtual void set_currency(std::uint8_t currency) = 0;
};

// What the account session grants the feed, from the shared status.
enum class FeedReadiness : std::uint8_t {
  NotVerified = 0,  // no ready-until time is held
  Verified = 1,     // a ready-until time the clock has not reached
  Lapsed = 2,       // a ready-until time reached, or the clock unreadable
  Unavailable = 3,  // the shared status lock is poisoned
};

struct AccountFeedReadiness {
  FeedReadiness readiness = FeedReadiness::NotVerified;
  std::uint64_t ready_until = 0;  // Unix seconds; Verified and Lapsed only
  bool session = false;           // an account session is held, checked in or not
};

// Reads the ready-until time under the shared status lock (a null cell
// holds none) and compares it with `unix_now`.
AccountFeedReadiness probe_feed_readiness(const std::shared_ptr<SharedStatusCell>& cell,
                                          std::optional<std::uint64_t> unix_now);

// What a newly started feed is given: the market display currency and the
// profile's saved public-connection choice (none: automatic).
struct FeedStartChoice {
  std::uint8_t currency = 0;
  std::optional<std::uint8_t> connections;
};

// Builds and starts a feed runtime for an observation deadline (Unix
// seconds, later than now).
using PublicFeedStarter =
    std::function<Result<std::unique_ptr<PublicFeedState>, FeedOutcome>(std::uint64_t deadline)>;

class PublicFeedHolder final : public PublicFeedControl {
 public:
  // Without a starter the holder only keeps what is installed, and its
  // upkeep leaves that to the installer.
  explicit PublicFeedHolder(PublicFeedStarter starter = {}, const Clock* clock = nullptr)
      : starter_(std::move(starter)), clock_(clock != nullptr ? *clock : system_clock()) {}
  PublicFeedHolder(const PublicFeedHolder&) = delete;
  PublicFeedHolder& operator=(const PublicFeedHolder&) = delete;
  ~PublicFeedHolder() override { drop(); }
  PublicFeedHolder* holder() override { return this; }

  // Takes over a started feed; an earlier one is shut down first.
  void install(std::unique_ptr<PublicFeedState> feed);
  PublicFeedState* feed() { return feed_.get(); }

  bool running() const override { return feed_ != nullptr && feed_->authority_running(); }
  // Also forgets every deadline used, as closing the profile does.
  void drop() override;
  bool set_connections(bool enabled, std::uint8_t count) override;
  void set_currency(std::uint8_t currency) override;

  // The account tick's upkeep. Verified: a running feed with the same
  // deadline is kept, a later deadline extends it in place, and otherwise
  // the feed is retired and a new one started, but only for a deadline
  // later than every one used before, so a lapsed or failed feed is not
  // restarted until the session grants a later one. `choice` is asked only
  // when a feed is about to start; none starts no feed. Any other readiness
  // retires the feed. True when a feed was started, extended or retired.
  bool follow_readiness(const AccountFeedReadiness& readiness,
                        const std::function<std::optional<FeedStartChoice>()>& choice);
  // The per-tick step of a running feed; any failure switches it off, and
  // the next upkeep retires it.
  void step(const std::vector<std::string>& owned_rig_ids);
  bool starts_feeds() const { return static_cast<bool>(starter_); }
  const Clock& clock() const { return clock_; }
  // The last feed stopped because one of its threads failed; cleared when a
  // new feed starts or the profile closes.
  bool stopped_by_thread_failure() const { return failed_ || (feed_ != nullptr && feed_->thread_failed()); }

 private:
  // Shuts the feed down and remembers its deadline.
  void retire();
  void raise_mark(std::uint64_t deadline);
  bool start(std::uint64_t deadline, const FeedStartChoice& choice);

  PublicFeedStarter starter_;
  const Clock& clock_;
  std::unique_ptr<PublicFeedState> feed_;
  // The largest deadline a feed was started, extended or retired with.
  std::optional<std::uint64_t> mark_;
  bool failed_ = false;
};

}  // namespace bw
