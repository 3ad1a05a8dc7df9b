/*
 * Builds one signed acquire or renew request from the signer's session and the caller's inputs.
 * The values are first gathered in an Original, which sign_lease_body turns into the signed body,
 * and are then kept beside that body so the reply can be matched with what was sent.
 */
#include "core/controller/lease_request.h"


namespace bw {

ControllerResult<PreparedLeaseRequest> sign_lease_request(const InstallationSigner& signer,
                                                          std::uint64_t issued_at,
                                                          LeaseOperation operation,
                                                          LeaseInputs inputs,
                                                          RandomSource& random) {
  if (operation == LeaseOperation::Release) return Err{ControllerFailure::Invalid};

  Original original;
  original.session_id = signer.session_id();
  original.activation_epoch = signer.activation_epoch();
  original.operation = operation;
  original.issued_at = issued_at;
  original.payload.provider = std::string(kControllerProvider);
  original.payload.rig_id = inputs.rig_id;
  original.payload.proof_id = inputs.proof_id;
  original.payload.expected_generation = inputs.expected_generation;

  BW_TRY(auto body, sign_lease_body(original, signer, random));

  PreparedLeaseRequest prepared;
  prepared.body = std::move(body);
  prepared.installation_id = signer.installation_hash();
  prepared.session_id = signer.session_id();
  // Nothing above sets original.request_id, so it can be read only after sign_lease_body has
  // succeeded.
  prepared.request_id = original.request_id;
  // The inputs are moved only now because rig_id and proof_id had to be copied into the payload
  // first. account_id and grant_id are not put into the Original here.
  prepared.account_id = std::move(inputs.account_id);
  prepared.grant_id = std::move(inputs.grant_id);
  prepared.rig_id = std::move(inputs.rig_id);
  prepared.proof_id = std::move(inputs.proof_id);
  prepared.expected_generation = inputs.expected_generation;
  prepared.activation_epoch = signer.activation_epoch();
  prepared.issued_at = issued_at;
  prepared.operation = operation;
  return prepared;
}

}  // namespace bw
