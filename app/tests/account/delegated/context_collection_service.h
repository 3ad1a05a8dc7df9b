/*
 * Plays the three steps of one collection and keeps the state that links them. The challenge fixes
 * identity, scope and dispatch deadline; the collect turns that scope into a signed observation;
 * the status reports on the collect, with the observation once there is one. A challenge must
 * therefore have been answered before a collect can succeed or a status be asked for. Times come
 * from the caller's clock, and public fields let a test inject failures or delay the result.
 */
#pragma once
// An in-process maker's service for the delegated listing collection: it
// answers the provider-context challenge, collect and status requests with
// replies signed by the test service key. The collect checks each delegated
// read as the marketplace would (the key, and the HMAC of key, nonce and path
// under the owner's secret) before it builds the observation, so a wrong
// capability fails the scan.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/account/session/account_session_fixture.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/context/context_status.h"
#include "core/tests/context/observation_fixture.h"
#include "core/util/sha.h"
#include "platform/signing/mrr_request_signing.h"

namespace bw::account_test {

class ContextCollectionService final : public ServiceApi {
 public:
  struct Identity {
    std::string account_id;
    std::string grant_id;
    std::string provider_userid;
  };
  ContextCollectionService(const Clock& clock, Identity identity, std::string api_key, std::string api_secret)
      : clock_(clock), identity_(std::move(identity)), api_key_(std::move(api_key)), api_secret_(std::move(api_secret)) {}

  // The raw requests are stored before a configured error is returned, so these lists also count
  // attempts that failed.
  std::vector<std::string> challenges, collects, statuses;
  std::optional<TransportError> challenge_error;
  std::optional<TransportError> collect_error;  // after the request was counted
  std::optional<TransportError> status_error;
  bool bad_observation_signature = false;
  // The status answers "running" (past the dispatch deadline
  // "expired_unknown") this many times before it reports the read.
  int running_statuses = 0;

  ServiceReply post_context_challenge(std::string_view request) override {
    challenges.emplace_back(request);
    if (challenge_error) return Err{*challenge_error};
    const Json sent = parse_strict_json(request).value();
    // Starts from a valid sample and overwrites what must fit this exchange: the identity from the
    // test, and session, epoch, request id and scope from the request.
    ChallengeReply r = context_test::valid_challenge();
    stamp(r);
    r.account_id = identity_.account_id;
    r.grant_id = identity_.grant_id;
    r.provider_userid = identity_.provider_userid;
    r.session_id = sent.at("session_id").get<std::string>();
    r.activation_epoch = sent.at("activation_epoch").get<std::uint64_t>();
    r.request_id = sent.at("request_id").get<std::string>();
    r.scope = scope_list_from_value(sent.at("payload").at("scope")).value();
    r.expires_at = r.issued_at + 30;
    // The read may be started until the challenge itself expires, 30 s after issue. The status
    // answer later compares the clock with this deadline.
    r.dispatch_deadline = r.expires_at;
    context_test::service_sign(r);
    // Kept for the later steps, which take identity, session and scope from here and not from
    // their own requests. A new challenge replaces the previous one.
    challenge_ = r;
    return bytes(challenge_reply_to_value(r).dump());
  }

  ServiceReply post_context_collect(std::string_view request) override {
    collects.emplace_back(request);
    const Json sent = parse_strict_json(request).value();
    // Noted before collect_error is looked at. When the reply is lost, a status request can still
    // learn which collect the service received, by its request id and the digest of its signed
    // content.
    collect_request_id_ = sent.at("request_id").get<std::string>();
    collect_intent_ = sha256_hex(canonical_signing_bytes(sent).value());
    if (collect_error) return Err{*collect_error};
    // Without an earlier challenge, or with a single wrong signature, the read is denied and no
    // observation is stored.
    if (!challenge_ || !capabilities_hold(sent.at("payload").at("delegated"))) {
      return Err{TransportError::denied(DenialReason::AccessDenied)};
    }
    ObservationReply r;
    stamp(r);
    r.typ = kContextObservationTyp;
    r.account_id = challenge_->account_id;
    r.session_id = challenge_->session_id;
    r.activation_epoch = challenge_->activation_epoch;
    r.request_id = sent.at("request_id").get<std::string>();
    r.expires_at = r.issued_at + kContextReplyLifetime;
    r.purpose = kContextObservationPurpose;
    r.challenge_id = challenge_->challenge_id;
    r.context_id = std::string(64, 'a');
    r.grant_id = challenge_->grant_id;
    r.provider = kContextProvider;
    r.provider_userid = challenge_->provider_userid;
    r.scope = challenge_->scope;
    ContextData& c = r.context;
    c = context_test::valid_context();
    c.provider_userid = challenge_->provider_userid;
    // The sample's rigs and listings are replaced by one of each per rig in the challenge, in the
    // same order, so the observation covers exactly the scope that was asked for.
    c.rig_ids.clear();
    c.listings.clear();
    for (const RigScope& s : challenge_->scope) {
      c.rig_ids.push_back(s.rig_id);
      c.listings.push_back(context_test::listing_for(s.rig_id.c_str(), false));
    }
    // No contracts, so the total of active ones has to be 0 to agree with the list.
    c.contracts.clear();
    c.active_api_total = 0;
    c.started_at = r.issued_at;
    c.finished_at = r.issued_at;
    c.sources = context_test::sources_for(3, r.issued_at);
    context_test::seal(r);
    // Done after sealing, so the content stays valid and only the signature is wrong. Swapping 'A'
    // for 'B', and other characters for 'A', makes sure that the character really changes.
    if (bad_observation_signature) r.signature[3] = r.signature[3] == 'A' ? 'B' : 'A';
    // Stored as it was sent, including a damaged signature, so a later status returns the same
    // observation.
    observation_ = r;
    return bytes(observation_reply_to_value(r).dump());
  }

  ServiceReply post_context_status(std::string_view request) override {
    statuses.emplace_back(request);
    if (status_error) return Err{*status_error};
    const Json sent = parse_strict_json(request).value();
    const std::uint64_t now = *clock_.unix_seconds();
    Json v = Json::object();
    v["typ"] = kContextStatusTyp;
    v["schema_version"] = 2;
    v["issuer"] = std::string(kServiceIssuer);
    v["audience"] = kServiceAudience;
    v["product_id"] = kServiceProductId;
    v["account_id"] = challenge_->account_id;
    v["session_id"] = challenge_->session_id;
    v["activation_epoch"] = challenge_->activation_epoch;
    // The status has its own request id; the collect it reports on is named separately by the id
    // and intent noted when that collect arrived.
    v["request_id"] = sent.at("request_id");
    v["issued_at"] = now;
    v["expires_at"] = now + 30;
    v["signing_key_id"] = testing::kServiceKeyId;
    v["purpose"] = kContextStatusPurpose;
    v["challenge_id"] = challenge_->challenge_id;
    v["collect_request_id"] = collect_request_id_;
    v["collect_intent"] = collect_intent_;
    v["dispatch_deadline"] = challenge_->dispatch_deadline;
    v["authority_restored"] = false;
    // A collect that failed left no observation, so the answer stays unfinished whatever the
    // counter says. With running_statuses at 2 and an observation stored, two answers are
    // unfinished and the third is "observed".
    if (running_statuses > 0 || !observation_) {
      --running_statuses;
      // Past the dispatch deadline the service no longer knows how it ended.
      v["state"] = now < challenge_->dispatch_deadline ? "running" : "expired_unknown";
      v["terminal_result"] = nullptr;
      v["terminal_http_status"] = nullptr;
    } else {
      v["state"] = "observed";
      v["terminal_result"] = observation_reply_to_value(*observation_);
      v["terminal_http_status"] = 200;
    }
    v["signature"] = "";
    // Computed last because the signed bytes must contain all the other fields.
    v["signature"] = testing::service_signature_text(canonical_signing_bytes(v).value());
    return bytes(compact_json(v).value());
  }

  ServiceReply post_session_checkin(const CheckinRequest&) override { return down(); }
  ServiceReply post_provider_challenge(std::string_view) override { return down(); }
  ServiceReply post_provider_prove(std::string_view) override { return down(); }
  ServiceReply post_controller_lease(std::string_view, LeaseOperation) override { return down(); }
  ServiceReply post_controller_release(std::string_view) override { return down(); }
  ServiceReply post_controller_reconcile(std::string_view) override { return down(); }
  ServiceReply post_pricing_operation(const Pending&) override { return down(); }
  ServiceReply post_economics(const PendingEconomics&) override { return down(); }
  ServiceReply post_premium_open(const PendingOpenPremium&) override { return down(); }

 private:
  static ServiceReply down() { return Err{TransportError::unavailable(0)}; }
  static ServiceReply bytes(const std::string& text) { return ServiceReplyBytes(text.begin(), text.end()); }

  // Fills the header fields the challenge and the observation have in common. It has to run before
  // expires_at is set, because both callers derive that from the issued_at written here.
  template <class Reply>
  void stamp(Reply& r) const {
    r.schema_version = 2;
    r.issuer = std::string(kServiceIssuer);
    r.audience = kServiceAudience;
    r.product_id = kServiceProductId;
    r.signing_key_id = testing::kServiceKeyId;
    r.issued_at = *clock_.unix_seconds();
  }

  // What MRR would accept: the owner's key, and each signature the HMAC of
  // key, nonce and path under the owner's secret; twelve reads in all.
  bool capabilities_hold(const Json& delegated) const {
    if (delegated.at("api_key").get<std::string>() != api_key_) return false;
    const auto holds = [&](const Json& read, std::string_view path) {
      // The nonce travels as decimal text and is converted back to a number, since the signing
      // function takes it in that form.
      const std::uint64_t nonce = std::stoull(read.at("nonce").get<std::string>());
      const Header expected = sign_mrr_request(api_key_, api_secret_, nonce, path);
      return read.at("signature").get<std::string>() == expected.signature.view();
    };
    if (!holds(delegated.at("whoami"), "/whoami") || !holds(delegated.at("rig_mine"), "/rig/mine")) return false;
    // Ten pages plus the two reads above make the twelve. The pages are all signed for the plain
    // "/rental" path, so a page number is not part of what the signature covers.
    const Json& pages = delegated.at("rental_pages");
    if (pages.size() != 10) return false;
    for (const Json& page : pages) {
      if (!holds(page, "/rental")) return false;
    }
    return true;
  }

  // Held by reference, so the caller's clock must outlive this service; moving that clock changes
  // the issue times and the state a status reports.
  const Clock& clock_;
  Identity identity_;
  std::string api_key_;
  std::string api_secret_;
  std::optional<ChallengeReply> challenge_;
  std::optional<ObservationReply> observation_;
  std::string collect_request_id_;
  std::string collect_intent_;
};

}  // namespace bw::account_test
