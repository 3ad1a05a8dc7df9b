#pragma once
// The checks of a listing execution's later phases against the prepared
// listing execution and the signed records the phases carry. Each passes or
// fails; a failing check fails the row with Binding.

#include <optional>

#include "core/json/json.h"
#include "core/listing/listing_execution.h"
#include "core/pricing/pending.h"
#include "profile/price_journal/entries/payload.h"

namespace bw {

// What the checks compare against: the decoded execution, the server
// claim's JSON value (null when there is none) and the pending record of
// `claim_started` (null when there is none).
struct ListingCheckContext {
  const PreparedListingExecutionV2& execution;
  const Json& claim;
  const Pending* claim_request = nullptr;
};

// When `value`'s claim_id is a JSON string, the claim has a claim_id string
// with the same bytes; otherwise the claim has no claim_id string.
bool claim_id_rule_holds(const Json& value, const Json& claim);

bool check_server_claim(const ListingCheckContext& c);
bool check_listing_provider_claim(const Payload& payload, const PreparedListingV2Payload& prepared);
bool check_listing_write_outcome(const Payload& payload);
bool check_readback_record(const Payload& payload);
bool check_settlement(const ListingCheckContext& c, const Json& settlement);

// `request`.`payload` of a pending record's JSON value (null when absent).
const Json& request_payload_value(const Json& request_value);

// The terminal's own pending record: operation and binding to the execution.
bool check_not_sent_request(const Pending& record, const PreparedListingExecutionV2& execution);
bool check_not_sent_reason(const Json& request_value);
bool check_attempt_not_applied_request(const Pending& record,
                                       const PreparedListingExecutionV2& execution);
bool check_observed_after_unknown_request(const Pending& record,
                                          const PreparedListingExecutionV2& execution);

// The receipts of the three evidence ends. `own_request` is the terminal's
// own pending record (PostClaimNotSent), null for a Terminal payload, and
// `own_request_value` its JSON value.
bool check_not_sent_evidence(const ListingCheckContext& c, const Json& receipt,
                             const Pending* own_request, const Json& own_request_value);
bool check_attempt_not_applied_evidence(const ListingCheckContext& c, const Json& receipt,
                                        const Json& request_value,
                                        const StoredListingOutcome* write_outcome);
bool check_observed_after_unknown_evidence(const ListingCheckContext& c, const Json& receipt,
                                           const StoredListingOutcome* write_outcome);

}  // namespace bw
