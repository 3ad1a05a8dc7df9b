#pragma once
// The public feed role of the open profile's account services: the feed it
// holds, the owner's choices that reach it, and its step in the tick with
// the owner refresh a running feed asks for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"
#include "app/worker/public_feed_commands.h"

namespace bw {

class OpenAccountSession;

class PublicFeedSettings final : public PublicFeedRole {
 public:
  // `fallback` and `session` outlive this role.
  PublicFeedSettings(PublicFeedRole& fallback, OpenAccountSession& session) : fallback_(fallback), session_(session) {}

  // The public market feed the account session started, if one runs.
  bool public_feed_running() const override;
  void drop_public_feed() override;
  bool set_public_feed_active(bool enabled, std::uint8_t count) override;
  void set_public_feed_currency(std::uint8_t currency) override;

  // Where a started feed is held (a PublicFeedHolder unless replaced).
  PublicFeedControl& feed() { return *feed_; }
  void set_feed(std::unique_ptr<PublicFeedControl> feed) {
    if (feed) feed_ = std::move(feed);
  }

  // The feed step of the tick: while account work runs, only the running
  // feed's deliveries are taken and no new fetch starts; otherwise the
  // feed's full step, and the owner refresh it asks for, run by `refresh`
  // while the feed's authority is held.
  StorageStatus step(ProfileWorker& worker, HandleProfile& held, bool account_work, std::chrono::nanoseconds now,
                     const std::function<StorageStatus()>& refresh);
  bool feed_refresh_due(std::chrono::nanoseconds now) const { return feed_refresh_ && now >= feed_refresh_->at; }
  // A refresh asked for by the profile that was open is not run.
  void forget_feed_refresh() { feed_refresh_.reset(); }

 private:
  PublicFeedRole& fallback_;
  OpenAccountSession& session_;
  std::unique_ptr<PublicFeedControl> feed_ = std::make_unique<PublicFeedHolder>();
  // An owner refresh the running feed asked for (a live event named an
  // owned rig): due one second later, and only for the feed that asked,
  // still running under the same deadline.
  struct FeedRefresh {
    std::chrono::nanoseconds at{0};
    std::uintptr_t feed = 0;
    std::uint64_t deadline = 0;
  };
  std::optional<FeedRefresh> feed_refresh_;
};

}  // namespace bw
