// The account commands on the open profile: the guided preparation, Sign
// in, rig verification and the rig controller actions.

#include "app/worker/profile_account_services.h"

#include <utility>
#include <variant>

#include "app/account/controller/controller_actions.h"
#include "app/worker/handle_profile.h"
#include "app/worker/public_market_snapshot.h"
#include "app/worker/rig_verification_commands.h"
#include "app/worker/sign_in_command.h"
#include "core/util/random.h"

namespace bw {

namespace {

// The credentials a preparation needs: a profile opened with a selection
// or a credential layout has them, as the readiness summary counts them.
PreparationCredentials preparation_credentials(bool loaded, HandleProfile* held) {
  if (held == nullptr) return PreparationCredentials::NotConfigured;
  const bool present = loaded || held->layout() != nullptr || (held->files() && held->files()->selection);
  return present ? PreparationCredentials::Present : PreparationCredentials::NotConfigured;
}

}  // namespace

void ProfileAccountServices::cancel_pricing_preparation(ProfileWorker& worker, std::uint64_t sequence) {
  if (!worker.shared_status) return;
  account_state_.shared_status = worker.shared_status;
  preparation_.cancel({account_state_, *account_}, sequence);
}

StorageStatus ProfileAccountServices::advance_preparation_confirmation(ProfileWorker& worker, OpenedProfile& profile,
                                                                       const AccountCommand& command,
                                                                       const CommandControl& control,
                                                                       const std::atomic<bool>& shutdown) {
  const auto* action = std::get_if<account_command::ControllerAction>(&command);
  const auto* pending = std::get_if<account_command::PendingControllerOperation>(&command);
  auto* held = profile.held();
  bind_service_identity(worker);
  if (held != nullptr && worker.shared_status && ProfilePreparation::handles(command)) {
    RigVerificationRoad road = preparation_road(worker, *held);
    preparation_.run(preparation_inputs(*held, road, shutdown, &control), command);
    return Ok<StorageError>();
  }
  if (held != nullptr && is_sign_in_command(command)) {
    bind_opened_session(worker, *held);
    return run_sign_in_command({*account_, worker, held->handle(),
                                preparation_credentials(credentials_present_, held) == PreparationCredentials::Present,
                                *parts_.clock, sign_in_});
  }
  if (held != nullptr && is_rig_verification_command(command)) {
    account_state_.shared_status = worker.shared_status;
    return run_rig_verification_command(rig_verification_record_, *account_, account_state_, *held, preparation_,
                                        rig_verification_, command, control, shutdown);
  }
  if ((action == nullptr && pending == nullptr) || held == nullptr) {
    return parts_.fallback.preparation->advance_preparation_confirmation(worker, profile, command, control, shutdown);
  }
  account_state_.shared_status = worker.shared_status;
  const ActionStop stop{control, shutdown};
  if (action != nullptr) {
    if (action->action > static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      return storage_error(StorageErrorKind::InvalidRequest);
    }
    if (action->action == static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      preparation_.abandon_for_action({account_state_, *account_});
    }
    handle_controller_action(account_state_, held->handle(), static_cast<ControllerActionKind>(action->action),
                             action->rig_id, action->controller_generation, stop, system_random());
  } else {
    check_pending_controller_operation(account_state_, held->handle(), pending->rig_id, pending->request_id, stop,
                                       system_random());
  }
  return Ok<StorageError>();
}

// The preparation's steps verify with the owner's own Verify and scan with
// the observation's scan, on this profile.
RigVerificationRoad ProfileAccountServices::preparation_road(ProfileWorker& worker, HandleProfile& held) {
  account_state_.shared_status = worker.shared_status;
  bind_service_identity(worker);
  return rig_verification_road(rig_verification_record_, *account_, account_state_, held, rig_verification_);
}

ProfilePreparation::Inputs ProfileAccountServices::preparation_inputs(HandleProfile& held, RigVerificationRoad& road,
                                                                      const std::atomic<bool>& shutdown,
                                                                      const CommandControl* control) {
  return {account_state_, *account_, &held.handle(), preparation_credentials(credentials_present_, &held), control,
          &shutdown, &road};
}

}  // namespace bw
