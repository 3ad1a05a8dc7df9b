#pragma once
// What the preparation flow's tests read of its private state.

#include <optional>

#include "app/account/preparation/preparation_flow.h"

namespace bw {

class PreparationFlowTestPeer {
 public:
  // The rig verification adopted for the running preparation.
  static const std::optional<VerifiedRigContext>& verified_rigs(const PreparationFlow& flow) {
    return flow.verified_rigs_;
  }
};

}  // namespace bw
