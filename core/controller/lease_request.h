#pragma once
// The signed acquire and renew requests of a controller lease.

#include <cstdint>
#include <string>

#include "core/controller/controller_failure.h"
#include "core/controller/controller_request.h"
#include "core/controller/lease_operation.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

// One signed acquire or renew request, kept by the caller while it is saved,
// sent and its reply checked. The body is wiped when released.
struct PreparedLeaseRequest {
  SecretText body;  // the exact wire bytes, at most 4,096
  std::string installation_id;
  std::string session_id;
  std::string request_id;
  std::string account_id;
  std::string grant_id;
  std::string rig_id;
  std::string proof_id;
  std::uint64_t expected_generation = 0;
  std::uint64_t activation_epoch = 0;
  std::uint64_t issued_at = 0;
  LeaseOperation operation = LeaseOperation::Acquire;
};

using SignedLeaseRequest = PreparedLeaseRequest;

// Signs an acquire or renew request for `inputs` under the signer's session,
// epoch and key, dated `issued_at`, with a request id of 24 fresh bytes of
// `random`. Invalid for a release operation or a body over 4,096 bytes (both
// found before anything is drawn), NoEntropy when the source fails,
// Malformed when the request cannot be encoded.
ControllerResult<PreparedLeaseRequest> sign_lease_request(const InstallationSigner& signer,
                                                          std::uint64_t issued_at,
                                                          LeaseOperation operation,
                                                          LeaseInputs inputs,
                                                          RandomSource& random);

}  // namespace bw
