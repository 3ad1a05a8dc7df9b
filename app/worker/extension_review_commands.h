#pragma once
// The extension review role of the open profile's account services: the
// rental-extension review runs on the open profile's own records with the
// account session of the check-in road.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/worker/account_roles.h"

namespace bw {

class OpenAccountSession;
class ProfileHandle;

class ExtensionReviewCommands final : public ExtensionReviewRole {
 public:
  // `session` outlives this role.
  explicit ExtensionReviewCommands(OpenAccountSession& session) : session_(session) {}

  StorageStatus check_extension_review(ProfileWorker& worker, ProfileHandle& profile,
                                       const ReviewRentalExtension& review) override;
  StorageStatus cancel_rental_extension_review(ProfileWorker& worker, ProfileHandle& profile,
                                               const CancelRentalExtensionReview& cancel) override;

 private:
  // What the extension review runs on for one command.
  template <class Run>
  StorageStatus run_extension_review(ProfileWorker& worker, ProfileHandle& handle, Run run);
  OpenAccountSession& session_;
};

}  // namespace bw
