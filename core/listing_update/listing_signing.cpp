/*
 * Signs listing-update stage requests and wraps each in a signed pending record.
 * sign_listing_update_request is the common path: it checks the binding, the signer and the stage,
 * signs the request, then signs the record that keeps it beside the replies it expects. Recovery
 * ends in the same path, but first derives a signer for the retained record's session and epoch,
 * because the common path refuses a binding that differs from its signer in either.
 */
#include "core/listing_update/listing_signing.h"

#include <array>
#include <string>
#include <utility>

#include "core/listing_update/stage_names.h"
#include "core/listing_update/stage_request_checker.h"
#include "core/pricing/pricing_requests.h"
#include "core/protocol/binding_checks.h"

namespace bw {
namespace {
using Failure = PricingFailure;
}  // namespace

PricingResult<Pending> sign_listing_update_request(const InstallationSigner& signer,
                                                   RandomSource& random, std::uint64_t issued_at,
                                                   std::string_view operation, Binding binding,
                                                   Json payload, Json expected) {
  // Every refusal comes before a random byte is drawn.
  if (!is_valid_pricing_binding(binding)) return Err{Failure::Mismatch};
  // Holding the same key is not enough: a binding from an earlier session fails here until
  // rebind_to_retained has made a signer for that session.
  if (binding.session_id != signer.session_id() ||
      binding.activation_epoch != signer.activation_epoch()) {
    return Err{Failure::Mismatch};
  }
  // This has to stay above the signing calls, which move payload, binding and expected away.
  if (!check_listing_stage_request(operation, payload, expected, binding)) {
    return Err{Failure::Mismatch};
  }

  BW_TRY(auto request, sign_protocol_request(signer, random, kListingUpdateProtocol, operation,
                                            issued_at, std::move(payload)));

  return sign_pending_record(signer, std::move(binding), std::move(request), std::move(expected),
                             std::string(kListingUpdateProtocol));
}

PricingResult<InstallationSigner> rebind_to_retained(const InstallationSigner& signer,
                                                     const Pending& retained) {
  // Only the session and epoch come from the record; the key and installation hash stay the
  // current signer's.
  auto rebound = bind_installation_signer(signer.key(), retained.binding.session_id,
                                          retained.binding.activation_epoch,
                                          signer.installation_hash());
  if (!rebound) return Err{PricingFailure::Mismatch};
  return std::move(rebound).value();
}

PricingResult<Pending> sign_listing_recover_request(const InstallationSigner& signer,
                                                    RandomSource& random,
                                                    std::uint64_t issued_at,
                                                    const Pending& original) {
  const std::string_view operation = pending_operation(original);
  // Recover is not among the accepted operations, so a recover record cannot itself be recovered.
  if (!is_listing_update_pending(original) ||
      (operation != kOpChallenge && operation != kOpRecommend && operation != kOpPermit)) {
    return Err{PricingFailure::Mismatch};
  }
  BW_TRY(auto rebound, rebind_to_retained(signer, original));
  auto digest = pending_request_digest(original);
  if (!digest) return Err{PricingFailure::Malformed};
  Json payload = Json::object();
  payload["original_request_id"] = std::string(pending_request_id(original));
  payload["original_intent"] = std::move(*digest);
  // The payload names the original by id and digest, so no expected replies are kept.
  return sign_listing_update_request(rebound, random, issued_at, kOpRecover, original.binding,
                                     std::move(payload), Json::object());
}

}  // namespace bw
