/*
 * Builds the signed challenge request and later matches the service's reply to it. The inputs are
 * judged when they are made; building then checks the signer's identity, draws a request id, signs
 * the envelope and returns a pending record. That record keeps the body to send and also the
 * values the reply has to repeat, so the match needs neither the signer nor the body.
 */
#include "core/context/context_challenge.h"

#include <array>

#include "core/util/saturating.h"
#include "core/protocol/sensitive_text.h"
#include "core/protocol/request_envelope.h"
#include "core/util/hex.h"
#include "core/protocol/request_id.h"
#include "core/protocol/value_formats.h"

namespace bw {

bool is_signing_identity_valid(std::string_view session_id, std::uint64_t activation_epoch,
                               std::uint64_t issued_at) {
  return is_lower_hex(session_id, 32) && activation_epoch >= 1 &&
         activation_epoch <= kMaxProtocolTime && issued_at <= kMaxProtocolTime;
}

ContextResult<std::string> random_nonce_b64(RandomSource& random) {
  auto id = draw_request_id(random);
  if (!id) return Err{ContextFailure::NoEntropy};
  return std::move(*id);
}

ContextResult<ContextChallengeInputs> new_context_challenge_inputs(std::string account_id,
                                                                   std::string grant_id,
                                                                   std::string provider_userid,
                                                                   std::vector<RigScope> scope) {
  // The arguments are owned copies and are moved into the result only after the four rules have
  // passed.
  if (!is_wire_identifier(account_id) || !is_lower_hex(grant_id, 32) ||
      !is_positive_u64_text(provider_userid) || !is_valid_rig_scope_list(scope)) {
    return Err{ContextFailure::Identity};
  }
  return ContextChallengeInputs{std::move(account_id), std::move(grant_id),
                                std::move(provider_userid), std::move(scope)};
}

ContextResult<PendingContextChallenge> build_context_challenge_request(
    const InstallationSigner& signer, std::uint64_t issued_at, ContextChallengeInputs inputs,
    RandomSource& random) {
  // The identity is judged before any random byte is drawn.
  if (!is_signing_identity_valid(signer.session_id(), signer.activation_epoch(), issued_at)) {
    return Err{ContextFailure::Identity};
  }
  BW_TRY(auto request_id, random_nonce_b64(random));

  Json payload = Json::object();
  payload["provider"] = kContextProvider;
  payload["scope"] = scope_list_to_value(inputs.scope);

  // The cast to a signed time cannot turn negative, since the identity check above held issued_at
  // to 2^63 - 1.
  auto body = sign_request_envelope(signer, signer.session_id(), signer.activation_epoch(),
                                    kContextChallengeOperation, request_id,
                                    static_cast<std::int64_t>(issued_at), payload);
  if (!body) {
    return Err{body.error() == EnvelopeFailure::Refused ? ContextFailure::Identity
                                                        : ContextFailure::Malformed};
  }
  PendingContextChallenge pending;
  pending.body = SecretText(*body);
  // The envelope arrives in an ordinary string, so that buffer is wiped once pending.body has its
  // bytes. Wiping first would leave nothing to send.
  secure_wipe(body->data(), body->size());
  // Moved only now, because the signing call above still reads it.
  pending.request_id = std::move(request_id);
  pending.session_id = signer.session_id();
  pending.inputs = std::move(inputs);
  pending.issued_at = issued_at;
  pending.activation_epoch = signer.activation_epoch();
  return pending;
}

ContextStatus check_challenge_reply_against_pending(const ChallengeReply& reply,
                                                    const PendingContextChallenge& pending) {
  // Apart from the time, each value must be equal to what was asked. The service's clock may run
  // behind by the allowance of 5: for a request issued at 1,000, a reply issued at 995 passes and
  // one at 994 fails. The saturating subtraction gives 0 for a request time below 5, where a plain
  // one would wrap to a huge bound.
  const bool ok = reply.account_id == pending.inputs.account_id &&
                  reply.grant_id == pending.inputs.grant_id &&
                  reply.provider_userid == pending.inputs.provider_userid &&
                  scopes_equal(reply.scope, pending.inputs.scope) &&
                  reply.session_id == pending.session_id &&
                  reply.request_id == pending.request_id &&
                  reply.activation_epoch == pending.activation_epoch &&
                  reply.issued_at >= saturating_sub(pending.issued_at, kClockAllowance);
  if (!ok) return Err{ContextFailure::Binding};
  return Ok<ContextFailure>();
}

}  // namespace bw
