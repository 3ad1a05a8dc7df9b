#pragma once
// The worker's hold on the running public market feed: what the settings
// and close commands ask of it, over the feed runtime the account session
// starts. Without a running feed every call is a no-op and the feed counts
// as not running.

#include <cstdint>
#include <memory>

#include "client/public_feed/public_feed_state.h"

namespace bw {

// The four calls the commands make, so that tests can stand in for a feed.
class PublicFeedControl {
 public:
  virtual ~PublicFeedControl() = default;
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

class PublicFeedHolder final : public PublicFeedControl {
 public:
  PublicFeedHolder() = default;
  PublicFeedHolder(const PublicFeedHolder&) = delete;
  PublicFeedHolder& operator=(const PublicFeedHolder&) = delete;
  ~PublicFeedHolder() override { drop(); }

  // Takes over a started feed; an earlier one is shut down first.
  void install(std::unique_ptr<PublicFeedState> feed);
  PublicFeedState* feed() { return feed_.get(); }

  bool running() const override { return feed_ != nullptr && feed_->authority_running(); }
  void drop() override;
  bool set_connections(bool enabled, std::uint8_t count) override;
  void set_currency(std::uint8_t currency) override;

 private:
  std::unique_ptr<PublicFeedState> feed_;
};

}  // namespace bw
