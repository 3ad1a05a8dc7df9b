#pragma once
// The public feed role of the open profile's account services: the owner's
// choices reach the feed the services hold.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class ProfileAccountServices;

class PublicFeedSettings final : public PublicFeedRole {
 public:
  // `services` owns this role and outlives it.
  explicit PublicFeedSettings(ProfileAccountServices& services) : services_(services) {}

  // The public market feed the account session started, if one runs.
  bool public_feed_running() const override;
  void drop_public_feed() override;
  bool set_public_feed_active(bool enabled, std::uint8_t count) override;
  void set_public_feed_currency(std::uint8_t currency) override;

 private:
  ProfileAccountServices& services_;
};

}  // namespace bw
