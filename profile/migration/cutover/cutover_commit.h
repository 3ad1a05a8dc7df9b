#pragma once
// The second stage of a cutover: the prepared attempt becomes a native
// profile in one transaction on the source store, then cutover-complete.json
// records the commit and the committed state is verified. From the COMMIT
// on a failure is still reported, and the recovery finishes the attempt.

#include <memory>

#include "profile/migration/cutover/committed_cutover.h"
#include "profile/migration/cutover/cutover_preparation.h"

namespace bw {

struct CommittedProfile {
  CustomerDatabase store;
  std::shared_ptr<CommittedCutover> cutover;
};

// check_prepared_cutover, the source store check, the custody bytes of the
// installation identity payload (Payload when missing or unreadable,
// Profile Corrupt outside 1 to 16,384 bytes), the transaction, the prepared
// check again, cutover-complete.json, and last verify_committed_cutover.
StorageResult<CommittedProfile> create_native_profile(PreparedCutover prepared);

}  // namespace bw
