#pragma once
// The payloads of the provider-price "pricing_claim" and "pricing_not_sent"
// requests: each names one prepared authority through its execution_id,
// item_digest and permit_id; the not-sent payload adds why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace bw {

// The pre-claim reasons; the listing-update flow's fourth reason is not one.
enum class PreClaimNotSentReason : std::uint8_t {
  ExpiredAuthority = 0,
  DisabledBeforeClaim = 1,
  CancelledBeforeClaim = 2,
};

struct ClaimPayload {
  std::string execution_id;
  std::string item_digest;
  std::string permit_id;

  friend bool operator==(const ClaimPayload&, const ClaimPayload&) = default;
};

struct NotSentPayload {
  std::string execution_id;
  std::string item_digest;
  std::string permit_id;
  PreClaimNotSentReason reason = PreClaimNotSentReason::ExpiredAuthority;

  friend bool operator==(const NotSentPayload&, const NotSentPayload&) = default;
};

std::string_view pre_claim_not_sent_reason_text(PreClaimNotSentReason reason);

// Exactly one of the three texts as a JSON string; nothing otherwise.
std::optional<PreClaimNotSentReason> read_pre_claim_not_sent_reason(const Json& value);

// An object of exactly the three (four) members in any order, each a JSON
// string (`reason` one of its texts), or an array of the values in
// declaration order. Values are not checked here.
std::optional<ClaimPayload> read_claim_payload(const Json& value);
std::optional<NotSentPayload> read_not_sent_payload(const Json& value);

// Adds the member `payload` to the value form of a request being built.
// False only when `request` is not an object.
bool claim_payload_to_value(Json& request, const ClaimPayload& payload);
bool not_sent_payload_to_value(Json& request, const NotSentPayload& payload);

}  // namespace bw
