#include "core/controller/release_request.h"

#include "core/controller/controller_shared.h"
#include "core/controller/controller_request.h"

namespace bw {

ControllerResult<PreparedRelease> sign_controller_release(const InstallationSigner& signer,
                                                          std::uint64_t issued_at,
                                                          VerifiedLease lease,
                                                          RandomSource& random) {
  if (lease.installation_id != signer.installation_hash() ||
      lease.session_id != signer.session_id() ||
      lease.activation_epoch != signer.activation_epoch() ||
      lease.generation > kMaxExpectedGeneration) {
    return Err{ControllerFailure::Invalid};
  }

  Original original;
  original.session_id = signer.session_id();
  original.activation_epoch = lease.activation_epoch;
  original.operation = LeaseOperation::Release;
  original.issued_at = issued_at;
  original.payload.provider = std::string(kControllerProvider);
  original.payload.rig_id = lease.rig_id;
  original.payload.expected_generation = lease.generation;

  BW_TRY(auto body, sign_lease_body(original, signer, random));

  return PreparedRelease{std::move(body), std::move(lease), original.request_id,
                         issued_at};
}

}  // namespace bw
