// The road and the inputs the open profile's preparation runs on, for its
// commands and the tick's steps.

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


}  // namespace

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
  const PreparationCredentials credentials =
      has_saved_credentials(held) ? PreparationCredentials::Present : PreparationCredentials::NotConfigured;
  return {account_state_, *account_, &held.handle(), credentials, control, &shutdown, &road};
}

}  // namespace bw
