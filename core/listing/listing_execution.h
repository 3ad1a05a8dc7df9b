#pragma once
// One permitted listing write bound to everything that authorised it: the
// pricing binding, the permit and recommendation, and the listing authority.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/listing/listing_authority.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

inline constexpr std::string_view kListingExecutionProtocol =
    "velmorant.brackenway.listing-execution-authority/v2";

struct PreparedListingExecutionV2 {
  std::string protocol;
  // Its 16 members are written in their own order, except that the four
  // economics references come between the policy digest and the currency.
  Binding binding;
  std::optional<std::string> economics_reference;
  std::optional<std::string> effective_settings_digest;
  std::optional<std::string> commercial_policy_digest;
  std::optional<std::string> fx_reference;
  std::string execution_id;
  std::string permit_id;
  std::string recommendation_id;
  std::string permit_request_id;
  std::string permit_request_intent;
  std::string permit_digest;
  std::string recommendation_digest;
  PreparedListingAuthorityV2 listing_authority;
  std::string listing_authority_digest;
  std::uint64_t authority_until = 0;

  friend bool operator==(const PreparedListingExecutionV2&,
                         const PreparedListingExecutionV2&) = default;
};

// TooLarge over 65,536 bytes; Malformed for unreadable text; then the check.
PricingResult<PreparedListingExecutionV2> decode_prepared_listing_execution(
    std::string_view text);

// Check first; compact JSON in declaration order, absent economics digests
// left out; TooLarge over 65,536 bytes.
PricingResult<std::string> encode_prepared_listing_execution(
    const PreparedListingExecutionV2& execution);

// The fifteen rules in order; Mismatch or the authority's kind.
PricingStatus is_valid_prepared_listing_execution(const PreparedListingExecutionV2& execution);

// Settings-only changes need no economics digests; price changes need all four.
bool has_execution_digests(const PreparedListingExecutionV2& execution);

// From the permit request's binding, id and intent, the verified
// recommendation and permit bodies and the authority read from the permit.
// Each body must carry the four economics members, all null or all digests.
PricingResult<PreparedListingExecutionV2> build_prepared_listing_execution(
    const Binding& binding, std::string_view permit_request_id,
    std::string_view permit_request_intent, const Json& recommendation_body,
    const Json& permit_body, PreparedListingAuthorityV2 listing_authority);

// The listing authority's check, then its change; the kind on failure.
PricingResult<PreparedListingChange> prepare_execution_listing_change(
    const PreparedListingExecutionV2& execution);

}  // namespace bw
