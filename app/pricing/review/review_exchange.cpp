/*
 * Runs the challenge step of a signed Review and prepares the request that follows it.
 * challenge_for_recommendation signs the challenge, passes it to retain_pending_pricing_request,
 * takes the challenge id from the reply and signs a recommendation around it. Both requests carry
 * the same binding, which ties them to one rig and session.
 */
#include "app/pricing/review/review_exchange.h"

#include <string>
#include <utility>

#include "app/pricing/review/review_records.h"
#include "core/json/json_values.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/binding_json.h"

namespace bw {

Json review_challenge_payload(const Binding& binding, const Json& policy_document) {
  Json payload = Json::object();
  set_binding_subject(payload, binding);
  payload["currency"] = binding.currency;
  payload["policy"] = policy_document;
  return payload;
}

PricingStepResult<Pending> challenge_for_recommendation(ProfileHandle& handle, SignedServiceClient& client,
                                                        const InstallationSigner& signer, RandomSource& random,
                                                        const Clock& clock, const Binding& binding,
                                                        Json challenge_payload, Json expected,
                                                        const ReviewExchangeTexts& texts) {
  // Covers refusals worded by the caller's texts; clock and exchange failures are passed on
  // unchanged.
  const auto refused = [](std::string_view text) {
    return Err{PricingStepFailure::sentence(std::string(text))};
  };
  BW_TRY(auto now, review_wall_clock(clock));
  // The empty object stands where the recommendation passes `expected`, so the caller's
  // expectations apply to the second request alone.
  auto challenge = sign_pricing_request(signer, random, now, "pricing_challenge", binding,
                                        std::move(challenge_payload), Json::object());
  if (!challenge) return refused(texts.challenge_invalid);
  BW_TRY(auto challenged, retain_pending_pricing_request(handle, client, *challenge));
  const std::string* challenge_id = text_member(challenged.value, "challenge_id");
  if (challenge_id == nullptr) return refused(texts.challenge_incomplete);

  // The clock is read again because the exchange takes time; the recommendation is signed with the
  // time after it.
  BW_TRY(now, review_wall_clock(clock));
  Json recommend_payload = Json::object();
  recommend_payload["challenge_id"] = *challenge_id;
  auto recommend = sign_pricing_request(signer, random, now, "pricing_recommend", binding,
                                        std::move(recommend_payload), std::move(expected));
  if (!recommend) return refused(texts.recommendation_invalid);
  return std::move(recommend).value();
}

}  // namespace bw
