#pragma once
// The verified profile as the verified load returns it: the snapshot that
// every write changes (generation and document), the profile row's custody
// blob, the pending records that the other tables hold for it, and the price
// executions as the journal replay returns them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/protect/user_protection.h"
#include "profile/controller/controller_tables.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/side_records/context_pending.h"
#include "profile/side_records/rental_extension_pending.h"

namespace bw {

struct ProfileState {
  ProfileSnapshot snapshot;
  std::vector<std::uint8_t> custody_blob;
  std::vector<PendingControllerOperation> controller_operations;
  std::optional<ContextPending> context_pending;
  std::vector<PendingExtension> rental_extensions;
  PriceExecutionList executions;  // shared with the kept replay
};

// What the load records in the snapshot beside the row: the account the
// profile's credentials belong to, when known, and the issuer that saved
// provider-context records must name (the service's setting; without it a
// pending context record never verifies).
struct ProfileSnapshotContext {
  std::optional<std::string> account_id;
  std::string context_issuer;
};

// What a profile was admitted with: the installation it must still belong
// to, the current user's protection that opens its custody blob (it must
// outlive every call that is given it), and the snapshot's context.
struct ProfileAdmission {
  IdentityBinding binding;
  const UserProtection* protection = nullptr;
  ProfileSnapshotContext context;
};

}  // namespace bw
