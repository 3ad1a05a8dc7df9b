#pragma once
// The preparation role of the open profile's account services: the guided
// preparation, Sign in, rig verification and the rig controller actions
// run on the open profile; every other account command goes to the
// services' fallback.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/account/preparation/profile_preparation.h"
#include "app/account/rigs/rig_verification_road.h"
#include "app/worker/account_roles.h"

namespace bw {

class OpenAccountSession;
struct SignInEnvironment;

// What the preparation commands run on; each outlives the role.
struct PreparationCommandParts {
  // Answers for the account commands that do not run here.
  PreparationRole& fallback;
  OpenAccountSession& session;
  const Clock* clock;
  const SignInEnvironment& sign_in;  // what the owner's Sign in runs on besides the account runtime
};

class PreparationCommands final : public PreparationRole {
 public:
  explicit PreparationCommands(PreparationCommandParts parts) : parts_(parts) {}

  bool renewal_in_progress() const override;
  std::uint64_t preparation_sequence() const override;
  bool preparation_active() const override;
  void cancel_pricing_preparation(const std::shared_ptr<SharedStatusCell>& shared_status,
                                  std::uint64_t sequence) override;
  StorageStatus advance_preparation_confirmation(ProfileWorker& worker, HandleProfile& profile,
                                                 const AccountCommand& command, const CommandControl& control,
                                                 const std::atomic<bool>& shutdown) override;

  // The preparation handed the open profile for a command or one of the
  // tick's steps: the road it verifies and scans on, then the inputs that
  // reach it (`control`: the command's; none on the tick).
  RigVerificationRoad preparation_road(ProfileWorker& worker, HandleProfile& held);
  ProfilePreparation::Inputs preparation_inputs(HandleProfile& held, RigVerificationRoad& road,
                                                const std::atomic<bool>& shutdown,
                                                const CommandControl* control = nullptr);
  ProfilePreparation& preparation() { return preparation_; }
  // What rig verification reaches of the account session: the service's
  // keys and issuer, and where the delegated reads are reserved. Keys and
  // issuer left unset are the worker's service keys and the deployment's
  // issuer.
  RigVerificationEnvironment& rig_verification_environment() { return rig_verification_; }
  // The preparation and the verified rigs belong to the profile that was
  // open.
  void reset() {
    preparation_.reset();
    rig_verification_record_ = {};
  }

 private:
  // Verification replies are checked against the worker's service keys
  // unless keys were given; set again on each use so the pointer is always
  // the current worker's.
  void bind_service_identity(const ProfileWorker& worker);

  PreparationCommandParts parts_;
  ProfilePreparation preparation_;
  // Rig verification and the observation checks run in
  // rig_verification_commands.
  RigVerificationEnvironment rig_verification_;
  RigVerificationRecord rig_verification_record_;
  bool keys_from_worker_ = false;
};

}  // namespace bw
