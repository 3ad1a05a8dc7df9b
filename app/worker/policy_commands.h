#pragma once
// Save Policy and Save Economics on the open profile: the window's records
// go to the pricing controller's own checks and writes, and the sentence it
// leaves becomes the pricing page's readiness text. Nothing is sent to any
// service; the next Review synchronizes.

#include <string>
#include <vector>

#include "app/interfaces/worker_commands.h"
#include "app/pricing/pricing_controller.h"
#include "app/worker/profile_worker.h"
#include "app/worker_state/account_state.h"
#include "core/util/clock.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// The rigs a Save Policy without its own list may hold: those of the
// account's controller leases, in key order.
std::vector<std::string> controller_rig_ids(const AccountState& account);

// The policy form as the controller reads it: the controls' texts and the
// bounds, a bound in force when it carries its unit.
PricingPolicyInput policy_input_of(const SavePolicy& command);
OwnerEconomicsInput economics_input_of(const SaveEconomics& command);

// `lease_rig_ids` is what `controller_rig_ids` gave when the command was
// taken; a policy without its own list is scoped to them, and with none
// the controller says why nothing was saved. InvalidRequest for a clock
// that reads 0.
StorageStatus run_save_policy(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                              const Clock& clock, const SavePolicy& command,
                              const std::vector<std::string>& lease_rig_ids);
StorageStatus run_save_economics(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                 const Clock& clock, const SaveEconomics& command);

}  // namespace bw
