#pragma once
// The reconciliation of an interrupted Apply as the Review and the turning
// on of automatic pricing ask for it, so that neither depends on the road
// that carries it out.

#include <string>

#include "app/pricing/retained_exchange.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// Reconciles the open execution of an interrupted Apply and answers its
// outcome sentence, which the Review returns as its Held reason in place of
// a new challenge; an empty sentence means nothing was reconciled. Run at
// most once per command, only while no automatic cycle is open and some
// open execution is not terminal.
class OpenExecutionReconciler {
 public:
  virtual ~OpenExecutionReconciler() = default;
  virtual PricingStepResult<std::string> reconcile(ProfileHandle& handle) = 0;
};

}  // namespace bw
