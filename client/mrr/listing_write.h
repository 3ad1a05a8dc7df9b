#pragma once
// The one request that changes a listing on MRR: a POST of a single-rig
// update to the endpoint the permit's listing authority names (the one
// endpoint a valid authority may name, kListingEndpoint). The path is taken
// from the authority once, signed and posted as signed. It is never retried
// here: every answer that does not
// prove what MRR did is Undetermined, so the dispatch records an unknown
// outcome and reads the rig back instead of sending again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/http/http_agent.h"
#include "client/mrr/cancel_flag.h"
#include "client/mrr/listing_write_signer.h"
#include "client/mrr/mrr_call.h"
#include "client/mrr/mrr_result.h"
#include "core/listing/listing_execution.h"
#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/util/clock.h"
#include "core/util/secret_bytes.h"

namespace bw {

// What the dispatch hands over, moved into the write.
struct ListingWriteInput {
  MrrCredentials credentials;
  PreparedListingExecutionV2 execution;
  ListingDispatchClaim claim;
  ListingSendReservation reservation;
};

// Where the write goes: the MRR client's agent settings (a new agent is made
// for every write), the API base and the clock of the reply time.
struct ListingWriteTarget {
  HttpAgentConfig agent_config;
  std::string api_base;
  const Clock& clock;
};

struct ListingWriteReply {
  SecretBytes body;  // status 200 only
  std::uint64_t retry_after_seconds = 0;  // 0 to 3600
  std::uint64_t returned_at = 0;          // never 0
  std::uint16_t status = 0;
};

enum class ListingWriteResult : std::uint8_t { Written, Answered };

struct ListingWriteOutcome {
  ListingWriteResult result = ListingWriteResult::Written;
  // Written: MRR accepted the update of exactly this rig.
  std::string request_body_digest;
  std::string response_digest;
  std::uint64_t rig_id = 0;
  // Answered: MRR answered without accepting the update.
  std::optional<ListingAttemptEvidence> answer;
  // Answered with status 200: MRR's own reason, screened; empty when it gave
  // none or one that did not pass the screen.
  std::string message;
};

// What the body of a status-200 reply to the write of rig `rig_id` proves:
// Written only when it reads, holds no trace of the secret, says success and
// its one item names exactly that rig (an item's own `success`, when given,
// true); Refused when the envelope says no success, or when its one item says
// `success` false or carries a `message` without `success` true (a refused
// batch item, naming no other rig); Undetermined otherwise. The digest
// (SHA-256 hex of the body) is set for both answers; a refusal keeps MRR's
// message when it passes the screen (the secret, the key and the signature
// the write was signed with among what it must not hold).
enum class ListingWriteBodyKind : std::uint8_t { Undetermined, Refused, Written };
struct ListingWriteBodyRead {
  ListingWriteBodyKind kind = ListingWriteBodyKind::Undetermined;
  std::string response_digest;
  std::string message;  // Refused only
};
ListingWriteBodyRead read_listing_write_reply(std::string_view body, const MrrReplySecrets& secrets,
                                              std::uint64_t rig_id);

// The HTTP exchange; nothing when it gives no usable reply (the caller's
// Undetermined).
std::optional<ListingWriteReply> post_listing_write(HttpAgent& agent, const Clock& clock,
                                                    std::string_view api_base,
                                                    const SignedListingWrite& request);

// Refused, Cancelled and InvalidRequest prove nothing was sent (Refused too
// when the authority names another endpoint); after sending only Written, Answered and RateLimited prove anything, all else is
// Undetermined. Both locks are released before it returns, on every path.
MrrResult<ListingWriteOutcome> send_listing_write(const ListingWriteTarget& target,
                                                  ListingWriteInput input, std::uint64_t now,
                                                  const CancelFlag& cancel);

}  // namespace bw
