#include "testing/fake_service/provider_proof_script.h"

#include <optional>
#include <utility>

#include "core/ownership/ownership_observation.h"
#include "core/ownership/provider_challenge.h"
#include "core/protocol/capabilities.h"
#include "core/util/sha.h"

namespace bw::testing {
namespace {

ServiceAnswer refused(int status, std::string code) { return ServiceAnswer::refusal(status, std::move(code)); }

const Json* proof_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> proof_text_member(const Json& object, const char* name) {
  const Json* value = proof_member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<Header> header_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto nonce = proof_text_member(*value, "nonce");
  auto signature = proof_text_member(*value, "signature");
  if (!nonce || !signature || value->size() != 2) return std::nullopt;
  Header header;
  header.nonce = std::move(*nonce);
  header.signature = SecretText(*signature);
  return header;
}

// The delegated reads a prove carries: the API key and the /whoami and
// /rig/mine headers, nonces strictly increasing.
bool delegated_reads_in_form(const Json& delegated) {
  const auto api_key = proof_text_member(delegated, "api_key");
  if (!api_key || api_key->empty() || delegated.size() != 3) return false;
  const auto whoami = header_of(proof_member(delegated, "whoami"));
  const auto rig_mine = header_of(proof_member(delegated, "rig_mine"));
  std::uint64_t previous = 0;
  return whoami && rig_mine && check_capability_header(*whoami, previous) &&
         check_capability_header(*rig_mine, previous);
}

std::uint64_t generation_of(const ProviderProofTerms& terms, const std::string& rig_id) {
  if (!terms.current_generation) return terms.generation;
  return terms.current_generation(rig_id).value_or(terms.generation);
}

}  // namespace

FakeProviderProofService::FakeProviderProofService(FakeService& service, ProviderProofTerms terms)
    : state_(std::make_shared<State>()) {
  state_->terms = std::move(terms);
  std::shared_ptr<State> state = state_;

  service.on("provider_challenge", [state](const ServiceCall& call, FakeService& fake) -> ServiceAnswer {
    const Json* payload = proof_member(call.request, "payload");
    const auto purpose = payload ? proof_text_member(*payload, "purpose") : std::nullopt;
    const Json* rigs = payload ? proof_member(*payload, "rig_ids") : nullptr;
    if (!purpose || (*purpose != "bind" && *purpose != "renew") || rigs == nullptr || !rigs->is_array()) {
      return refused(400, "control_request_malformed");
    }
    std::vector<std::string> rig_ids;
    for (const Json& id : *rigs) {
      if (!id.is_string()) return refused(400, "control_request_malformed");
      rig_ids.push_back(id.get<std::string>());
    }
    if (!is_ownership_rig_list(rig_ids)) return refused(400, "control_request_malformed");

    std::lock_guard lock(state->mutex);
    for (const std::string& id : rig_ids) {
      if (state->rigs.count(id) == 0) return refused(403, "provider_rig_not_owned");
    }
    Json reply = fake.reply_frame(call, kProviderChallengeTyp);
    // Unique per request: the digest of the request's signed bytes.
    const std::string challenge_id = sha256_hex("provider-challenge:" + call.request_digest);
    reply["expires_at"] = call.now + state->terms.challenge_life_seconds;
    reply["request_intent"] = kProviderChallengeOperation;
    reply["account_id"] = fake.session().account_id;
    reply["challenge_id"] = challenge_id;
    reply["binding_purpose"] = *purpose;
    reply["rig_ids"] = rig_ids;
    state->challenges[challenge_id] =
        Challenge{*purpose, std::move(rig_ids), call.now + state->terms.challenge_life_seconds};
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on("provider_prove", [state](const ServiceCall& call, FakeService& fake) -> ServiceAnswer {
    const Json* payload = proof_member(call.request, "payload");
    const auto challenge_id = payload ? proof_text_member(*payload, "challenge_id") : std::nullopt;
    const Json* delegated = payload ? proof_member(*payload, "delegated") : nullptr;
    if (!challenge_id || delegated == nullptr) return refused(400, "control_request_malformed");

    std::lock_guard lock(state->mutex);
    const auto found = state->challenges.find(*challenge_id);
    if (found == state->challenges.end()) return refused(409, "provider_challenge_unknown");
    // A challenge is spent by its first prove, whatever that prove's fate.
    const Challenge challenge = std::move(found->second);
    state->challenges.erase(found);
    if (call.now >= challenge.expires_at) return refused(409, "provider_challenge_expired");
    if (!delegated_reads_in_form(*delegated)) return refused(403, "provider_auth_failed");

    const ProviderProofTerms& kept = state->terms;
    ++state->proves;
    Json reply = fake.reply_frame(call, kProviderObservationTyp);
    reply["account_id"] = fake.session().account_id;
    reply["challenge_id"] = *challenge_id;
    reply["receipt_id"] = "receipt-" + call.request_digest.substr(0, 24);
    reply["provider"] = "miningrigrentals";
    reply["provider_userid"] = kept.provider_userid;
    reply["grant_id"] = kept.grant_id;
    reply["observed_at"] = call.now;
    reply["proof_expires_at"] = call.now + kept.proof_life_seconds;
    reply["proof_method"] = "delegated_mrr_reads";
    reply["binding_purpose"] = challenge.purpose;
    Json listings = Json::array();
    Json proofs = Json::array();
    for (const std::string& id : challenge.rig_ids) {
      const OwnedRig& rig = state->rigs.at(id);
      listings.push_back({{"rig_id", id}, {"name", rig.name}, {"algorithm", rig.algorithm}});
      proofs.push_back({{"rig_id", id},
                        {"proof_id", sha256_hex(*challenge_id + ":" + id).substr(0, 32)},
                        {"generation", generation_of(kept, id)},
                        {"not_before", 0},
                        {"controller_state", 0}});
    }
    reply["listings"] = std::move(listings);
    reply["rigs"] = std::move(proofs);
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

void FakeProviderProofService::put_rig(OwnedRig rig) {
  std::lock_guard lock(state_->mutex);
  std::string id = rig.rig_id;
  state_->rigs[std::move(id)] = std::move(rig);
}

std::size_t FakeProviderProofService::proves_answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->proves;
}

}  // namespace bw::testing
