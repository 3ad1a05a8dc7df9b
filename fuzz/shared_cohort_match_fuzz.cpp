// Matching a stored recommendation reply to a pricing request: any bytes are
// answered without a crash; a request without a shared reference is false
// whatever the bytes; a reply that parses is answered the same for its
// canonical form as for its own bytes, against a request that refers to it.
#include <string>

#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/binding.h"
#include "core/protocol/service_identity.h"
#include "core/util/sha.h"
#include "fuzz/fuzz_check.h"
#include "profile/automation/mutations/shared_cohort_match.h"
#include "profile/profile_error.h"

namespace {

bw::Pending request_for(const std::string& digest) {
  bw::Pending record;
  bw::Binding& b = record.binding;
  b.account_id = "acct-1";
  b.client_id = "client-1";
  b.session_id = "session-1";
  b.activation_epoch = 7;
  b.startup_nonce = "nonce-1";
  b.grant_id = "grant-1";
  b.provider = "mrr";
  b.provider_userid = "owner-1";
  b.rig_id = "42";
  b.generation = 3;
  b.proof_id = "proof-42";
  b.premium_id = "premium-1";
  b.context_id = "context-1";
  b.observation_digest = std::string(64, 'o');
  b.policy_digest = std::string(64, 'p');
  b.currency = "BTC";
  record.request = bw::Json{{"operation", "pricing_permit"}, {"payload", bw::Json::object()}};
  record.expected = {{"recommendation",
                      {{"shared_pricing",
                        {{"recommendation_id", "rec-1"},
                         {"recommendation_digest", digest},
                         {"cohort_digest", std::string(64, 'c')}}}}}};
  record.listing_protocol = std::string(bw::kListingUpdateProtocol);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = bw::fuzz::as_bytes(data, size);
  bw::Pending plain = request_for(std::string(64, '0'));
  plain.listing_protocol.reset();
  auto unreferenced = bw::matches_shared_cohort_recommendation(bytes, plain);
  FUZZ_CHECK(unreferenced.ok() && !*unreferenced);

  const auto parsed = bw::parse_bounded_json(bw::fuzz::as_text(data, size));
  const auto canonical = parsed ? bw::canonical_json_bytes(*parsed) : bw::Result<std::string, bw::CanonicalFailure>(
                                                                            bw::Err{bw::CanonicalFailure::Unencodable});
  const bw::Pending request = request_for(canonical ? bw::sha256_hex(*canonical) : std::string(64, '0'));
  auto answer = bw::matches_shared_cohort_recommendation(bytes, request);
  if (!parsed) {
    FUZZ_CHECK(!answer.ok() && answer.error().kind == bw::ProfileErrorKind::Corrupt);
    return 0;
  }
  if (!canonical) {
    FUZZ_CHECK(!answer.ok() && answer.error().kind == bw::ProfileErrorKind::Binding);
    return 0;
  }
  FUZZ_CHECK(answer.ok());
  auto again = bw::matches_shared_cohort_recommendation(bw::bytes_of(*canonical), request);
  FUZZ_CHECK(again.ok() && *again == *answer);
  return 0;
}
