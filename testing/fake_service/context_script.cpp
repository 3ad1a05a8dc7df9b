#include "testing/fake_service/context_script.h"

#include <utility>

#include "core/context/context_status.h"
#include "core/context/observation_reply.h"
#include "core/json/canonical_json.h"
#include "core/util/sha.h"

namespace bw::testing {
namespace {

constexpr std::uint64_t kChallengeLife = 30;

ServiceAnswer refused(std::string code) { return ServiceAnswer::refusal(403, std::move(code)); }

}  // namespace

Listing idle_listing(const std::string& rig_id) {
  Listing l;
  l.rig_id = rig_id;
  l.name = "Rig " + rig_id;
  l.algorithm = "sha256";
  l.region = "us-east";
  l.status = "active";
  l.available_status = "available";
  l.advertised = {"10.5", "TH"};
  l.measured = {{"last_5min", {"10", "TH"}}, {"last_30min", {"0", "TH"}}};
  l.rate_unit = "TH";
  l.period_seconds = 86'400;
  l.prices = {{"BTC", "0.0001", true, false, std::nullopt}};
  l.minimum_hours = "3";
  l.maximum_hours = "24";
  l.online = true;
  l.extensions = true;
  return l;
}

FakeContextService::FakeContextService(FakeService& service, ContextScript script)
    : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  std::shared_ptr<State> state = state_;

  service.on("provider_context_challenge", [state](const ServiceCall& call, FakeService& s) {
    std::lock_guard lock(state->mutex);
    Json reply = s.reply_frame(call, "brackenway_context_challenge");
    reply["expires_at"] = call.now + kChallengeLife;
    reply["account_id"] = state->script.account_id;
    reply["purpose"] = "provider_context_challenge_only";
    reply["provider"] = "miningrigrentals";
    reply["grant_id"] = state->script.grant_id;
    reply["provider_userid"] = state->script.provider_userid;
    reply["scope"] = call.request.at("payload").at("scope");
    reply["challenge_id"] = std::string(64, 'e');
    reply["dispatch_deadline"] = call.now + kChallengeLife;
    reply["maximum_provider_calls"] = 12;
    state->challenge = reply;
    state->observation.reset();
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on("provider_context_collect", [state](const ServiceCall& call, FakeService& s) {
    std::lock_guard lock(state->mutex);
    ++state->collects;
    if (!state->challenge) return refused("context_challenge_unknown");
    const Json& delegated = call.request.at("payload").at("delegated");
    if (state->script.accept_delegated && !state->script.accept_delegated(delegated)) {
      return refused("provider_auth_failed");
    }
    const Json& challenge = *state->challenge;
    Json reply = s.reply_frame(call, kContextObservationTyp);
    reply["expires_at"] = call.now + kContextReplyLifetime;
    reply["account_id"] = challenge.at("account_id");
    reply["purpose"] = kContextObservationPurpose;
    reply["challenge_id"] = challenge.at("challenge_id");
    reply["context_id"] = std::string(64, 'a');
    reply["grant_id"] = challenge.at("grant_id");
    reply["provider"] = "miningrigrentals";
    reply["provider_userid"] = challenge.at("provider_userid");
    reply["scope"] = challenge.at("scope");
    ContextData c;
    c.schema = kProviderContextSchema;
    c.purpose = kProviderContextPurpose;
    c.provider = "miningrigrentals";
    c.provider_userid = state->script.provider_userid;
    for (const Json& entry : challenge.at("scope")) {
      const std::string rig_id = entry.at("rig_id").get<std::string>();
      c.rig_ids.push_back(rig_id);
      c.listings.push_back(state->script.listing ? state->script.listing(rig_id) : idle_listing(rig_id));
    }
    c.started_at = call.now;
    c.finished_at = call.now;
    c.active_api_total = 0;
    c.sources = {{"/whoami", call.now, call.now, std::string(64, '0')},
                 {"/rig/mine?hashrate=true", call.now, call.now, std::string(64, '1')},
                 {"/rental?type=owner&history=false&start=0&limit=25", call.now, call.now, std::string(64, '2')}};
    c.active_api_coverage = "complete";
    c.future_contract_coverage = "unverified";
    reply["context"] = context_data_to_value(c);
    // The digest binds the document to the reply's own identity members.
    reply["signature"] = "";
    reply["context_digest"] = "";
    auto read = deserialize_buffered_observation_reply(reply);
    if (!read) return refused("context_not_built");
    auto digest = observation_binding_digest(*read);
    auto signed_request = canonical_signing_bytes(call.request);
    if (!digest || !signed_request) return refused("context_not_built");
    reply["context_digest"] = *digest;
    reply.erase("signature");
    state->collect_request_id = call.request_id;
    // The intent the desktop saved: the digest of the request's signed bytes.
    state->collect_intent = sha256_hex(*signed_request);
    state->observation = Json::parse(FakeService::sign_reply_text(reply));
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on("provider_context_status", [state](const ServiceCall& call, FakeService& s) {
    std::lock_guard lock(state->mutex);
    ++state->statuses;
    if (!state->challenge) return refused("context_challenge_unknown");
    const Json& challenge = *state->challenge;
    Json reply = s.reply_frame(call, kContextStatusTyp);
    reply["expires_at"] = call.now + 30;
    reply["account_id"] = challenge.at("account_id");
    reply["purpose"] = "provider_context_status_only";
    reply["challenge_id"] = challenge.at("challenge_id");
    reply["dispatch_deadline"] = challenge.at("dispatch_deadline");
    reply["authority_restored"] = false;
    if (!state->observation) {
      reply["state"] = "ready";
      reply["collect_request_id"] = nullptr;
      reply["collect_intent"] = "";
    } else {
      reply["collect_request_id"] = state->collect_request_id;
      reply["collect_intent"] = state->collect_intent;
    }
    if (state->observation && state->running > 0) {
      --state->running;
      reply["state"] = "running";
    } else if (state->observation) {
      reply["state"] = "observed";
      reply["terminal_result"] = *state->observation;
      reply["terminal_http_status"] = 200;
    }
    for (const char* name : {"collect_request_id", "terminal_result", "terminal_http_status"}) {
      if (!reply.contains(name)) reply[name] = nullptr;
    }
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

void FakeContextService::set_running_statuses(int count) {
  std::lock_guard lock(state_->mutex);
  state_->running = count;
}

std::size_t FakeContextService::collects() const {
  std::lock_guard lock(state_->mutex);
  return state_->collects;
}

std::size_t FakeContextService::statuses() const {
  std::lock_guard lock(state_->mutex);
  return state_->statuses;
}

}  // namespace bw::testing
