#pragma once
// The signed release request that gives up this installation's control of a rig.

#include <cstdint>
#include <string>

#include "core/controller/controller_failure.h"
#include "core/controller/lease_reply.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

// One signed release, kept by the caller while it is saved, sent and its
// reply checked. The body is wiped when released.
struct PreparedRelease {
  SecretText body;  // the exact wire bytes, at most 4,096
  VerifiedLease lease;
  std::string request_id;
  std::uint64_t issued_at = 0;
};

using SignedReleaseRequest = PreparedRelease;

// Signs the release of `lease` dated `issued_at`. Invalid, before anything is
// drawn, when the lease belongs to another installation, session or epoch
// than the signer's, when its generation is above 2^63 - 2, or when the body
// would exceed 4,096 bytes; NoEntropy when the source fails; Malformed when
// the request cannot be encoded. The payload carries no `proof_id`.
ControllerResult<PreparedRelease> sign_controller_release(const InstallationSigner& signer,
                                                          std::uint64_t issued_at,
                                                          VerifiedLease lease,
                                                          RandomSource& random);

}  // namespace bw
