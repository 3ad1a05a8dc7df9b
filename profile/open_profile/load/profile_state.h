#pragma once
// The verified profile as the verified load returns it: the snapshot that
// every write changes (generation and document), the profile row's custody
// blob, the pending records that the other tables hold for it, and the price
// executions as the journal replay returns them.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/protect/user_protection.h"
#include "profile/controller/pending_controller_operation.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/side_records/context_pending.h"
#include "profile/side_records/pending_extension.h"

namespace bw {

struct ProfileState {
  ProfileSnapshot snapshot;
  std::vector<std::uint8_t> custody_blob;
  std::vector<PendingControllerOperation> controller_operations;
  std::optional<ContextPending> context_pending;
  std::vector<PendingExtension> rental_extensions;
  PriceExecutionList executions;  // shared with the kept replay
};

}  // namespace bw
