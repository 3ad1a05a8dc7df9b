/*
 * Builds one consistent exchange for the context tests: the delegated requests feed
 * pending_collect, its saved part feeds valid_reply, and that embeds valid_context and ends by
 * calling seal. Times are offsets from the challenge's issue time, so collect, document and reply
 * fall in order. A test that changes a finished reply must call seal again if the change is to get
 * past the signature check. The builders return fresh values and share no mutable state.
 */
#pragma once
// A provider context document, its signed context reply and the saved collect
// it answers, all valid for context_test::valid_challenge().

#include <string>

#include "core/context/context_collect.h"
#include "core/context/observation_reply.h"
#include "core/json/canonical_json.h"
#include "core/tests/context/context_fixture.h"
#include "testing/fake_random.h"

namespace bw::context_test {

// The order of these offsets matters: the document runs from +3 to +8, after the collect at +2,
// and its finish may equal but not pass the reply's issue time at +9.
inline constexpr std::uint64_t kCollectIssuedAt = kChallengeIssuedAt + 2;
inline constexpr std::uint64_t kContextStartedAt = kChallengeIssuedAt + 3;
inline constexpr std::uint64_t kContextFinishedAt = kChallengeIssuedAt + 8;
inline constexpr std::uint64_t kReplyIssuedAt = kChallengeIssuedAt + 9;

// The delegated requests of a collect: one of each kind, one rental page.
inline DelegatedMrrRequests delegated_requests() {
  DelegatedMrrRequests d;
  d.api_key = SecretText("mrrKeyExample0123456789");
  d.whoami = {"11", SecretText(std::string(40, '1'))};
  d.rig_mine = {"12", SecretText(std::string(40, '2'))};
  d.rental_pages.push_back({"13", SecretText(std::string(40, '3'))});
  return d;
}

// The reply's object form as the array of its 22 members in declaration order.
inline Json observation_reply_as_array(const Json& object) {
  Json array = Json::array();
  // Only the outer object is flattened; scope and context keep their object form. An array carries
  // no names, so position alone decides which member a value lands in.
  for (const char* name :
       {"typ", "schema_version", "issuer", "audience", "product_id", "account_id", "session_id",
        "activation_epoch", "request_id", "issued_at", "expires_at", "signing_key_id", "signature",
        "purpose", "challenge_id", "context_id", "context_digest", "grant_id", "provider",
        "provider_userid", "scope", "context"}) {
    array.push_back(object.at(name));
  }
  return array;
}

inline PendingContextCollect pending_collect() {
  DelegatedMrrRequests d = delegated_requests();
  // Skip the bytes the challenge's request id was drawn from, so the two
  // request ids differ.
  testing::ScriptedRandom random;
  std::uint8_t skipped[24];
  (void)random.fill(skipped);
  return build_context_collect_request(signer(), kCollectIssuedAt, valid_challenge(), d, random)
      .value();
}

inline Listing listing_for(const char* rig_id, bool rented) {
  Listing l;
  l.rig_id = rig_id;
  l.name = "Rig in the shed";
  l.algorithm = "sha256";
  l.region = "us-east";
  l.status = "active";
  l.available_status = "available";
  l.advertised = {"10.5", "TH"};
  l.measured = {{"last_5min", {"10", "TH"}}, {"last_30min", {"0", "TH"}}};
  l.rate_unit = "TH";
  l.period_seconds = 86'400;
  // Entries stand in rising order of currency code. The zero LTC price is valid because that entry
  // is not enabled.
  l.prices = {{"BTC", "0.0001", true, false, std::nullopt}, {"LTC", "0", false, false, "-0.5"}};
  l.minimum_hours = "3";
  l.maximum_hours = "24";
  l.online = true;
  l.rented = rented;
  l.extensions = true;
  return l;
}

inline Contract contract_for(const char* rental_id, const char* rig_id) {
  Contract c;
  c.rental_id = rental_id;
  c.rig_id = rig_id;
  c.algorithm = "sha256";
  c.advertised = {"10.5", "TH"};
  c.currency = "BTC";
  c.price = "0.0001";
  c.original_price = "0.0001";
  c.paid = "0.0024";
  c.rate_unit = "TH";
  c.original_rate_unit = "TH";
  c.period_seconds = 86'400;
  // Start and end lie 21 hours apart while length_hours says 24; the contract check accepts this,
  // so it does not tie the interval to that text.
  c.starts_at = kChallengeIssuedAt - 3600;
  c.ends_at = kChallengeIssuedAt + 20 * 3600;
  c.length_hours = "24";
  c.extended_hours = "1.5";
  return c;
}

// `count` sources in the required order, all at the document's start.
inline std::vector<ContextSource> sources_for(std::size_t count, std::uint64_t at) {
  std::vector<ContextSource> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Index 2 is the first rental page with start=0, index 3 gives start=25 and index 11 gives
    // start=225. The unsigned i - 2 is reached only from index 2 up, so it cannot wrap.
    std::string endpoint = i == 0   ? "/whoami"
                           : i == 1 ? "/rig/mine?hashrate=true"
                                    : "/rental?type=owner&history=false&start=" +
                                          std::to_string(25 * (i - 2)) + "&limit=25";
    out.push_back({endpoint, at, at, std::string(64, static_cast<char>('0' + i % 10))});
  }
  return out;
}

inline ContextData valid_context() {
  ContextData c;
  c.schema = kProviderContextSchema;
  c.purpose = kProviderContextPurpose;
  c.provider = kContextProvider;
  c.provider_userid = "424242";
  c.rig_ids = {"9", "10"};
  c.started_at = kContextStartedAt;
  c.finished_at = kContextFinishedAt;
  c.listings = {listing_for("9", true), listing_for("10", false)};
  c.contracts = {contract_for("5001", "9")};
  c.active_api_total = 1;
  // One active rental fits on one page of 25, so three sources are due: the two fixed ones and the
  // page at start=0.
  c.sources = sources_for(3, kContextStartedAt);
  c.active_api_coverage = "complete";
  c.future_contract_coverage = "unverified";
  return c;
}

// Recomputes the context digest (unless told not to) and signs with the
// service test key.
inline void seal(ObservationReply& r, bool rebind = true) {
  // The digest has to be set before signing because the signature covers it. With rebind false, a
  // digest planted by a test stays in place under a valid signature.
  if (rebind) r.context_digest = observation_binding_digest(r).value();
  auto bytes = canonical_signing_bytes(observation_reply_to_value(r));
  r.signature = testing::service_signature_text(bytes.value());
}

inline ObservationReply valid_reply(const Saved& saved) {
  const ChallengeReply& ch = saved.challenge;
  ObservationReply r;
  r.typ = kContextObservationTyp;
  r.schema_version = 2;
  r.issuer = kIssuer;
  r.audience = kServiceAudience;
  r.product_id = kServiceProductId;
  r.account_id = ch.account_id;
  r.session_id = ch.session_id;
  r.activation_epoch = ch.activation_epoch;
  r.request_id = saved.collect_request_id;
  r.issued_at = kReplyIssuedAt;
  // The latest expiry the check accepts: 120 seconds after the document's start, not after the
  // reply's issue time.
  r.expires_at = kContextStartedAt + 120;
  r.signing_key_id = testing::kServiceKeyId;
  r.purpose = kContextObservationPurpose;
  r.challenge_id = ch.challenge_id;
  r.context_id = std::string(64, 'a');
  r.grant_id = ch.grant_id;
  r.provider = kContextProvider;
  r.provider_userid = ch.provider_userid;
  r.scope = ch.scope;
  r.context = valid_context();
  seal(r);
  return r;
}

}  // namespace bw::context_test
