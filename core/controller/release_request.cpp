#include "core/controller/release_request.h"

#include "core/controller/controller_json.h"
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

  // Sized with stand-ins of the drawn id and the signature, which have fixed
  // lengths, so an oversized release is refused before anything is drawn.
  original.request_id = std::string(kControllerRequestIdLength, 'A');
  original.signature = std::string(kSignatureTextLength, 'A');
  {
    auto sized = write_original(original, PayloadOrder::Request);
    if (!sized) return Err{sized.error()};
    if (sized->size() > kMaxLeaseBodyBytes) return Err{ControllerFailure::Invalid};
  }

  auto request_id = draw_controller_request_id(random);
  if (!request_id) return Err{request_id.error()};
  original.request_id = std::move(request_id).value();
  original.signature.clear();
  if (auto signed_ok = sign_original(original, signer); !signed_ok) return Err{signed_ok.error()};

  auto body = write_original(original, PayloadOrder::Request);
  if (!body) return Err{body.error()};
  if (body->size() > kMaxLeaseBodyBytes) return Err{ControllerFailure::Invalid};

  return PreparedRelease{std::move(body).value(), std::move(lease), original.request_id,
                         issued_at};
}

}  // namespace bw
