/*
 * Answers the two provider requests in process: each handler records the raw request, parses it,
 * starts an envelope that echoes the caller's session, epoch and request id, fills in the reply
 * and signs it last. The challenge handler stores the purpose and rig ids, and the prove handler
 * builds its observation from that stored state, so without an earlier challenge the observation
 * lists no rigs. Times come from a borrowed fake clock, which the challenge handler also sets. The
 * other endpoints report the service as unavailable.
 */
#pragma once
// An in-process maker's service for rig verification: it answers the
// provider challenge and prove requests with replies signed by the test
// service key, keeps what it was sent, and lets a test bend a reply.

#include <functional>
#include <string>
#include <vector>

#include "app/tests/account/session/account_session_fixture.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/ownership/ownership_observation.h"
#include "testing/test_keys.h"

namespace bw::account_test {

class OwnershipService final : public ServiceApi {
 public:
  explicit OwnershipService(testing::FakeClock& clock) : clock_(clock) {}

  // Requests are recorded before anything can fail, so a challenge answered with an error still
  // counts here.
  std::vector<std::string> challenges;
  std::vector<std::string> proves;
  std::uint64_t challenge_life = 60;
  // Seconds the challenge reply spends on its way back.
  std::int64_t challenge_delay = 0;
  // When set, the challenge returns this error before parsing, and the stored purpose and rig ids
  // keep their earlier values.
  std::optional<TransportError> challenge_error;
  // Runs on the finished observation just before signing, so a bent reply still carries a matching
  // signature and a refusal has to come from the content checks.
  std::function<void(Json&)> bend_observation;

  ServiceReply post_provider_challenge(std::string_view request) override {
    challenges.emplace_back(request);
    if (challenge_error) return Err{*challenge_error};
    const Json sent = parse_strict_json(request).value();
    Json t = envelope("brackenway_provider_challenge", sent);
    t["request_intent"] = "provider_challenge";
    t["expires_at"] = now() + challenge_life;
    t["challenge_id"] = std::string(64, 'c');
    purpose_ = sent.at("payload").at("purpose").get<std::string>();
    rig_ids_ = sent.at("payload").at("rig_ids").get<std::vector<std::string>>();
    t["binding_purpose"] = purpose_;
    t["rig_ids"] = rig_ids_;
    // The clock moves only after issued_at and expires_at are fixed. With a life of 5 and a delay
    // of 5, a challenge issued at 1000 expires at 1005 and arrives at 1005.
    clock_.set_wall_seconds(static_cast<std::int64_t>(now()) + challenge_delay);
    return signed_bytes(std::move(t));
  }

  ServiceReply post_provider_prove(std::string_view request) override {
    proves.emplace_back(request);
    const Json sent = parse_strict_json(request).value();
    Json t = envelope("brackenway_provider_observation", sent);
    t["expires_at"] = now() + 60;
    t["challenge_id"] = sent.at("payload").at("challenge_id");
    t["receipt_id"] = "receipt-0000000001";
    t["provider"] = "miningrigrentals";
    t["provider_userid"] = "42";
    t["grant_id"] = std::string(32, 'd');
    t["observed_at"] = now();
    // The proof outlasts the observation: 21,600 seconds (6 hours) here against 60 seconds for
    // expires_at.
    t["proof_expires_at"] = now() + 21'600;
    t["proof_method"] = "delegated_mrr_reads";
    t["binding_purpose"] = purpose_;
    Json listings = Json::array();
    Json rigs = Json::array();
    // Listings and rigs follow the order of the challenge's rig ids, so both arrays stay aligned
    // with what the caller asked for.
    for (const std::string& id : rig_ids_) {
      listings.push_back({{"rig_id", id}, {"name", "Rig " + id}, {"algorithm", "sha256"}});
      rigs.push_back({{"rig_id", id}, {"proof_id", kProof}, {"generation", 3}, {"not_before", 0},
                      {"controller_state", 0}});
    }
    t["listings"] = listings;
    t["rigs"] = rigs;
    if (bend_observation) bend_observation(t);
    return signed_bytes(std::move(t));
  }

  ServiceReply post_session_checkin(const CheckinRequest&) override { return down(); }
  ServiceReply post_context_challenge(std::string_view) override { return down(); }
  ServiceReply post_context_collect(std::string_view) override { return down(); }
  ServiceReply post_context_status(std::string_view) override { return down(); }
  ServiceReply post_controller_lease(std::string_view, LeaseOperation) override { return down(); }
  ServiceReply post_controller_release(std::string_view) override { return down(); }
  ServiceReply post_controller_reconcile(std::string_view) override { return down(); }
  ServiceReply post_pricing_operation(const Pending&) override { return down(); }
  ServiceReply post_economics(const PendingEconomics&) override { return down(); }
  ServiceReply post_premium_open(const PendingOpenPremium&) override { return down(); }

 private:
  static ServiceReply down() { return Err{TransportError::unavailable(0)}; }
  // Dereferences without a check, so the wall clock must be readable whenever a handler runs.
  std::uint64_t now() const { return *clock_.unix_seconds(); }

  Json envelope(const char* typ, const Json& sent) const {
    Json t = Json::object();
    t["typ"] = typ;
    t["schema_version"] = 2;
    t["issuer"] = std::string(kServiceIssuer);
    t["audience"] = std::string(kServiceAudience);
    t["product_id"] = std::string(kServiceProductId);
    t["account_id"] = "acct-1";
    t["session_id"] = sent.at("session_id");
    t["activation_epoch"] = sent.at("activation_epoch");
    t["request_id"] = sent.at("request_id");
    t["issued_at"] = now();
    t["signing_key_id"] = testing::kServiceKeyId;
    t["signature"] = "";
    return t;
  }

  // Call this last: the signature covers the tree as it stands, and a field changed afterwards
  // would no longer match it.
  static ServiceReply signed_bytes(Json t) {
    t["signature"] = testing::service_signature_text(canonical_signing_bytes(t).value());
    const std::string text = t.dump();
    return ServiceReplyBytes(text.begin(), text.end());
  }

  // Held by reference, so the clock must outlive the service.
  testing::FakeClock& clock_;
  std::string purpose_;
  std::vector<std::string> rig_ids_;
};

}  // namespace bw::account_test
