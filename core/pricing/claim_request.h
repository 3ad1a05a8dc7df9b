#pragma once
// The stored provider-price claim and not-sent requests: signed request
// envelopes of the installation, read back from the price journal and checked
// against the prepared authority they belong to.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/canonical_json.h"
#include "core/json/json_fwd.h"
#include "core/pricing/claim_payload.h"
#include "core/protocol/pricing_failure.h"
#include "core/price_authority/prepared_authority.h"
#include "core/protocol/installation_signer.h"

namespace bw {

inline constexpr std::size_t kMaxClaimRequestBytes = 65'536;
inline constexpr std::string_view kClaimOperation = "pricing_claim";
inline constexpr std::string_view kNotSentOperation = "pricing_not_sent";

// Members in declaration order.
struct ClaimRequest {
  std::uint32_t schema_version = 0;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string operation;
  std::string request_id;
  std::uint64_t issued_at = 0;
  ClaimPayload payload;
  std::string signature;

  friend bool operator==(const ClaimRequest&, const ClaimRequest&) = default;
};

struct NotSentRequest {
  std::uint32_t schema_version = 0;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string operation;
  std::string request_id;
  std::uint64_t issued_at = 0;
  NotSentPayload payload;
  std::string signature;

  friend bool operator==(const NotSentRequest&, const NotSentRequest&) = default;
};

// The value forms: all eight members (payload as its object).
Json claim_request_to_value(const ClaimRequest& request);
Json not_sent_request_to_value(const NotSentRequest& request);

// Canonical JSON of the value form without `signature`: the signed bytes.
Result<std::string, CanonicalFailure> claim_request_signing_bytes(const ClaimRequest& request);
Result<std::string, CanonicalFailure> not_sent_request_signing_bytes(
    const NotSentRequest& request);

// The checks the decoders run after reading: kCheckPassed (255) or a
// PricingFailure code. The authority's own verdict (1 or 4) comes first.
std::uint8_t check_claim_request(const ClaimRequest& request, const PreparedAuthority& authority,
                                 const Ed25519PublicKey& installation_key);
std::uint8_t check_not_sent_request(const NotSentRequest& request,
                                    const PreparedAuthority& authority,
                                    const Ed25519PublicKey& installation_key);

// Reads a stored request text (TooLarge over kMaxClaimRequestBytes, before
// parsing; Malformed for anything that is not the request's object form) and
// checks it.
PricingResult<ClaimRequest> decode_claim_request(std::string_view text,
                                                 const PreparedAuthority& authority,
                                                 const Ed25519PublicKey& installation_key);
PricingResult<NotSentRequest> decode_not_sent_request(std::string_view text,
                                                      const PreparedAuthority& authority,
                                                      const Ed25519PublicKey& installation_key);

}  // namespace bw
