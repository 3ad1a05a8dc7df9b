#pragma once
// The guided preparation on the open profile: the preparation commands
// and the tick's step reach the worker's account state, the account
// session's checks, the rig readiness, the rig verification, the listing
// snapshot scan and the controller actions through here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/preparation/preparation_credentials.h"
#include "app/interfaces/worker_commands.h"
#include "app/worker_state/preparation_state.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

struct AccountRuntime;
struct AccountState;
struct CommandControl;
class PreparationFlow;
struct PricingControllerView;
struct PricingView;
class ProfileHandle;
class RigVerificationRoad;

class ProfilePreparation {
 public:
  ProfilePreparation();
  ~ProfilePreparation();
  ProfilePreparation(const ProfilePreparation&) = delete;
  ProfilePreparation& operator=(const ProfilePreparation&) = delete;

  struct Inputs {
    AccountState& account;
    AccountRuntime& runtime;
    ProfileHandle* handle = nullptr;  // none: no controller action can run
    PreparationCredentials credentials = PreparationCredentials::Unreadable;
    const CommandControl* control = nullptr;
    const std::atomic<bool>* stop = nullptr;
    // None: no rig verification in this run; a step finds the service
    // unreachable and waits, or stops at the scan.
    RigVerificationRoad* rigs = nullptr;
  };

  // StartPreparation, ContinuePreparation and ConfirmRigNames.
  static bool handles(const AccountCommand& command);
  void run(const Inputs& in, const AccountCommand& command);
  void cancel(const Inputs& in, std::uint64_t sequence);
  // Before a rig verification or a controller stop.
  void abandon_for_action(const Inputs& in);
  // Before the owner's own rig verification: blocked until the rigs are
  // confirmed again.
  void stop_for_fresh_confirmation(const Inputs& in);
  // The owner closed the rig confirmation.
  void close_confirmation(const Inputs& in);
  // The two halves of the tick, run apart: the step of a running
  // preparation whose deadline passed (true when it ran), and the renewal
  // of the enabled scope while no preparation runs (true when the renewal
  // handled the tick).
  bool step_at_deadline(const Inputs& in);
  bool renew_enabled_scope(const Inputs& in, const std::vector<std::string>& saved_scope);
  // The periodic re-check of a prepared scope outside the timed stages:
  // whether it is due, and the check itself for the rigs under automatic
  // pricing (true while they stay confirmed and controlled).
  bool verification_check_due(std::chrono::nanoseconds now) const;
  bool check_exact_rig_confirmation(const Inputs& in, const std::vector<std::string>& rig_ids, bool strict = false);
  void reset();
  // What the pricing readiness shows while the preparation runs.
  std::optional<PreparationProgress> progress(const Inputs& in) const;

  const PreparationFlow& flow() const { return *flow_; }
  std::uint64_t preparation_sequence() const;
  bool renewal_in_progress() const;
  bool preparation_active() const;

 private:
  class Account;  // the flow's questions answered for one call
  // The tick's gate opens at the running preparation's deadline.
  void sync_deadline(const Inputs& in) const;

  // Held apart so that the users of the preparation need not see the flow's own parts.
  std::unique_ptr<PreparationFlow> flow_;
};

// What the owner's cancel of a preparation needs of automatic pricing:
// whether it is on, and turning it off at the profile's current generation
// and the automation's current revision (the controller's own Stop).
StorageResult<bool> automatic_pricing_enabled_on(ProfileHandle& handle);
StorageStatus stop_automatic_pricing_for_preparation(PricingControllerView& view, ProfileHandle& handle);
// Starting or cancelling a preparation drops the pending Review: its
// candidate goes, and a market wait ends with its time.
void drop_pending_review_for_preparation(PricingControllerView& view, PricingView& shown);

}  // namespace bw
