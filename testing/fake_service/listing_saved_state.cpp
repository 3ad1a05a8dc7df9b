// The fake listing service's executions as a value, for a service that is
// started again on what it kept.
#include <utility>

#include "testing/fake_service/listing_script.h"
#include "testing/fake_service/saved_state_fields.h"

namespace bw::testing {
namespace {

constexpr std::uint64_t kListingSavedVersion = 1;

Json binding_value(const Binding& b) {
  return {{"account_id", b.account_id},       {"client_id", b.client_id},
          {"session_id", b.session_id},       {"activation_epoch", b.activation_epoch},
          {"startup_nonce", b.startup_nonce}, {"grant_id", b.grant_id},
          {"provider", b.provider},           {"provider_userid", b.provider_userid},
          {"rig_id", b.rig_id},               {"generation", b.generation},
          {"proof_id", b.proof_id},           {"premium_id", b.premium_id},
          {"context_id", b.context_id},       {"observation_digest", b.observation_digest},
          {"policy_digest", b.policy_digest}, {"currency", b.currency}};
}

std::optional<Binding> binding_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Binding b;
  const bool read = read_text(value, "account_id", b.account_id) && read_text(value, "client_id", b.client_id) &&
                    read_text(value, "session_id", b.session_id) &&
                    read_count(value, "activation_epoch", b.activation_epoch) &&
                    read_text(value, "startup_nonce", b.startup_nonce) && read_text(value, "grant_id", b.grant_id) &&
                    read_text(value, "provider", b.provider) &&
                    read_text(value, "provider_userid", b.provider_userid) && read_text(value, "rig_id", b.rig_id) &&
                    read_count(value, "generation", b.generation) && read_text(value, "proof_id", b.proof_id) &&
                    read_text(value, "premium_id", b.premium_id) && read_text(value, "context_id", b.context_id) &&
                    read_text(value, "observation_digest", b.observation_digest) &&
                    read_text(value, "policy_digest", b.policy_digest) && read_text(value, "currency", b.currency);
  if (!read) return std::nullopt;
  return b;
}

std::optional<ListingExecutionState> state_of(std::uint64_t number) {
  if (number > static_cast<std::uint64_t>(ListingExecutionState::ObservedAfterUnknown)) return std::nullopt;
  return static_cast<ListingExecutionState>(number);
}

}  // namespace

Json FakeListingService::saved_state() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Json executions = Json::object();
  for (const auto& [id, e] : state_->executions) {
    executions[id] = {{"binding", binding_value(e.binding)},
                      {"permit_id", e.permit_id},
                      {"authority", listing_authority_to_value(e.authority)},
                      {"authority_digest", e.authority_digest},
                      {"state", static_cast<std::uint64_t>(e.state)},
                      {"claim_id", e.claim_id},
                      {"claim_request_digest", e.claim_request_digest},
                      {"claim_request_id", e.claim_request_id},
                      {"settle_request_id", e.settle_request_id},
                      {"closing_request_id", e.closing_request_id}};
  }
  return {{"version", kListingSavedVersion}, {"issued", state_->issued}, {"executions", std::move(executions)}};
}

bool FakeListingService::restore_state(const Json& saved) {
  std::uint64_t version = 0;
  std::uint64_t issued = 0;
  if (!saved.is_object() || !read_count(saved, "version", version) || version != kListingSavedVersion ||
      !read_count(saved, "issued", issued)) {
    return false;
  }
  const auto listed = saved.find("executions");
  if (listed == saved.end() || !listed->is_object()) return false;
  std::map<std::string, Execution, std::less<>> executions;
  for (const auto& [id, value] : listed->items()) {
    if (!value.is_object() || !value.contains("binding") || !value.contains("authority")) return false;
    Execution e;
    const auto binding = binding_of(value.at("binding"));
    auto authority = listing_authority_from_value(value.at("authority"));
    std::uint64_t state = 0;
    if (!binding || !authority || !read_count(value, "state", state) || !state_of(state)) return false;
    e.binding = *binding;
    e.authority = std::move(*authority);
    e.state = *state_of(state);
    if (!read_text(value, "permit_id", e.permit_id) || !read_text(value, "authority_digest", e.authority_digest) ||
        !read_text(value, "claim_id", e.claim_id) ||
        !read_text(value, "claim_request_digest", e.claim_request_digest) ||
        !read_text(value, "claim_request_id", e.claim_request_id) ||
        !read_text(value, "settle_request_id", e.settle_request_id) ||
        !read_text(value, "closing_request_id", e.closing_request_id)) {
      return false;
    }
    executions.emplace(id, std::move(e));
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->executions = std::move(executions);
  state_->issued = issued;
  return true;
}

std::vector<std::string> FakeListingService::recovered_request_ids() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> ids;
  for (const auto& [id, e] : state_->executions) {
    for (const std::string* request : {&e.claim_request_id, &e.settle_request_id, &e.closing_request_id}) {
      if (!request->empty()) ids.push_back(*request);
    }
  }
  return ids;
}

}  // namespace bw::testing
