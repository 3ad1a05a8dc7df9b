// The account commands on the open profile: the guided preparation, Sign
// in, rig verification and the rig controller actions.

#include "app/worker/preparation_commands.h"

#include <utility>
#include <variant>

#include "app/account/controller/controller_actions.h"
#include "app/worker/handle_profile.h"
#include "app/worker/open_account_session.h"
#include "app/worker/rig_verification_commands.h"
#include "core/protocol/service_identity.h"
#include "app/worker/sign_in_command.h"
#include "core/util/random.h"
#include "profile/controller/controller_tables.h"

namespace bw {

// Routes each account command on the open profile through a fixed series of checks: guided
// preparation, Sign in, rig verification, then the fallback for whatever is not a controller
// action or a pending controller operation. All of them share the account session's state and
// runtime. The preparation is handed its work in two steps, the road first and then the inputs,
// because the inputs keep a pointer to the road.
void PreparationCommands::bind_service_identity(const ProfileWorker& worker) {
  // Keys set through the environment before the first use stay, because the flag is then still
  // false. Once the keys came from a worker, the flag makes each later call take the address
  // again, so the pointer follows a change of worker.
  if (rig_verification_.keys == nullptr || keys_from_worker_) {
    rig_verification_.keys = &worker.service_keys;
    keys_from_worker_ = true;
  }
  if (rig_verification_.issuer.empty()) rig_verification_.issuer = std::string(kServiceIssuer);
}

// The preparation's steps verify with the owner's own Verify and scan with
// the observation's scan, on this profile.
RigVerificationRoad PreparationCommands::preparation_road(ProfileWorker& worker, HandleProfile& held) {
  // The road is built on the session's state, so the state gets this worker's status cell first.
  parts_.session.state().shared_status = worker.shared_status;
  bind_service_identity(worker);
  return rig_verification_road(rig_verification_record_, parts_.session.runtime(), parts_.session.state(), held,
                               rig_verification_);
}

// The result holds the addresses of the road, the stop flag and the profile's handle, so all three
// must outlive the run it is passed to. Saved credentials are looked up again on each call.
ProfilePreparation::Inputs PreparationCommands::preparation_inputs(HandleProfile& held, RigVerificationRoad& road,
                                                                   const std::atomic<bool>& shutdown,
                                                                   const CommandControl* control) {
  const PreparationCredentials credentials = parts_.session.has_saved_credentials(held)
                                                 ? PreparationCredentials::Present
                                                 : PreparationCredentials::NotConfigured;
  return {parts_.session.state(), parts_.session.runtime(), &held.handle(), credentials, control, &shutdown, &road};
}

bool PreparationCommands::renewal_in_progress() const { return preparation_.renewal_in_progress(); }

std::uint64_t PreparationCommands::preparation_sequence() const {
  return preparation_.preparation_sequence();
}

bool PreparationCommands::preparation_active() const { return preparation_.preparation_active(); }

// Without a status cell nothing is cancelled. The sequence is handed on unchecked, and the inputs
// carry the state and runtime alone, since no open profile is passed in here.
void PreparationCommands::cancel_pricing_preparation(const std::shared_ptr<SharedStatusCell>& shared_status,
                                                     std::uint64_t sequence) {
  if (!shared_status) return;
  parts_.session.state().shared_status = shared_status;
  preparation_.cancel({parts_.session.state(), parts_.session.runtime()}, sequence);
}

// The first branch that claims the command ends the call. Sign in, rig verification and the
// fallback return their own status; for the preparation and the controller calls, Ok means only
// that the command was taken up.
StorageStatus PreparationCommands::advance_preparation_confirmation(ProfileWorker& worker, HandleProfile& profile,
                                                                    const AccountCommand& command,
                                                                    const CommandControl& control,
                                                                    const std::atomic<bool>& shutdown) {
  const auto* action = std::get_if<account_command::ControllerAction>(&command);
  const auto* pending = std::get_if<account_command::PendingControllerOperation>(&command);
  AccountState& state = parts_.session.state();
  AccountRuntime& account = parts_.session.runtime();
  ProfilePreparation& preparation = preparation_;
  bind_service_identity(worker);
  // With no status cell a preparation command is not run here but falls through to the checks
  // below, and reaches the fallback if none of them claims it.
  if (worker.shared_status && ProfilePreparation::handles(command)) {
    RigVerificationRoad road = preparation_road(worker, profile);
    preparation.run(preparation_inputs(profile, road, shutdown, &control), command);
    return Ok<StorageError>();
  }
  if (is_sign_in_command(command)) {
    parts_.session.bind_runtime(worker);
    return run_sign_in_command({account, worker, profile.handle(), parts_.session.has_saved_credentials(profile),
                                *parts_.clock, parts_.sign_in});
  }
  if (is_rig_verification_command(command)) {
    state.shared_status = worker.shared_status;
    return run_rig_verification_command(rig_verification_record_, account, state, profile, preparation,
                                        rig_verification_, command, control, shutdown);
  }
  // Past this test exactly one of the two pointers is set, which is why the last else can
  // dereference `pending` without checking it.
  if (action == nullptr && pending == nullptr) {
    return parts_.fallback.advance_preparation_confirmation(worker, profile, command, control,
                                                                                   shutdown);
  }
  state.shared_status = worker.shared_status;
  const ActionStop stop{control, shutdown};
  if (action != nullptr) {
    // The action arrives as a plain number, so its range is checked before the cast to the enum.
    // Stop is the highest value accepted: one above it returns InvalidRequest with neither the
    // preparation nor the controller touched.
    if (action->action > static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      return storage_error(StorageErrorKind::InvalidRequest);
    }
    // Only Stop gives up the guided preparation, and does so before the action itself is handled;
    // the other actions leave it as it is.
    if (action->action == static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      preparation.abandon_for_action({state, account});
    }
    handle_controller_action(state, profile.handle(), static_cast<ControllerActionKind>(action->action), action->rig_id,
                             action->controller_generation, stop, system_random());
  } else {
    check_pending_controller_operation(state, profile.handle(), pending->rig_id, pending->request_id, stop,
                                       system_random());
  }
  return Ok<StorageError>();
}

}  // namespace bw
