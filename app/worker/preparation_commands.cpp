// The account commands on the open profile: the guided preparation, Sign
// in, rig verification and the rig controller actions.

#include "app/worker/preparation_commands.h"

#include <utility>
#include <variant>

#include "app/account/controller/controller_actions.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "app/worker/rig_verification_commands.h"
#include "app/worker/sign_in_command.h"
#include "core/util/random.h"

namespace bw {

bool PreparationCommands::renewal_in_progress() const { return services_.preparation_.renewal_in_progress(); }

std::uint64_t PreparationCommands::preparation_sequence() const {
  return services_.preparation_.preparation_sequence();
}

bool PreparationCommands::preparation_active() const { return services_.preparation_.preparation_active(); }

void PreparationCommands::cancel_pricing_preparation(ProfileWorker& worker, std::uint64_t sequence) {
  if (!worker.shared_status) return;
  services_.account_state_.shared_status = worker.shared_status;
  services_.preparation_.cancel({services_.account_state_, *services_.account_}, sequence);
}

StorageStatus PreparationCommands::advance_preparation_confirmation(ProfileWorker& worker, HandleProfile& profile,
                                                                    const AccountCommand& command,
                                                                    const CommandControl& control,
                                                                    const std::atomic<bool>& shutdown) {
  const auto* action = std::get_if<account_command::ControllerAction>(&command);
  const auto* pending = std::get_if<account_command::PendingControllerOperation>(&command);
  AccountState& state = services_.account_state_;
  AccountRuntime& account = *services_.account_;
  ProfilePreparation& preparation = services_.preparation_;
  services_.bind_service_identity(worker);
  if (worker.shared_status && ProfilePreparation::handles(command)) {
    RigVerificationRoad road = services_.preparation_road(worker, profile);
    preparation.run(services_.preparation_inputs(profile, road, shutdown, &control), command);
    return Ok<StorageError>();
  }
  if (is_sign_in_command(command)) {
    services_.bind_account_runtime(worker);
    return run_sign_in_command({account, worker, profile.handle(), services_.has_saved_credentials(profile),
                                *services_.parts_.clock, services_.sign_in_});
  }
  if (is_rig_verification_command(command)) {
    state.shared_status = worker.shared_status;
    return run_rig_verification_command(services_.rig_verification_record_, account, state, profile, preparation,
                                        services_.rig_verification_, command, control, shutdown);
  }
  if (action == nullptr && pending == nullptr) {
    return services_.parts_.fallback.preparation->advance_preparation_confirmation(worker, profile, command, control,
                                                                                   shutdown);
  }
  state.shared_status = worker.shared_status;
  const ActionStop stop{control, shutdown};
  if (action != nullptr) {
    if (action->action > static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      return storage_error(StorageErrorKind::InvalidRequest);
    }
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
