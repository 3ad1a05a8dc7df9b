#include "core/pricing/binding_json.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/flat_record_json.h"
#include "core/json/json.h"

namespace bw {
namespace {

// Declaration order, with the two counters at positions 3 and 9.
struct PricingBindingFields {
  static constexpr std::array<std::string_view, 16> kNames = {
      "account_id",      "client_id", "session_id", "activation_epoch", "startup_nonce",
      "grant_id",        "provider",  "provider_userid", "rig_id",      "generation",
      "proof_id",        "premium_id", "context_id", "observation_digest", "policy_digest",
      "currency"};

  // Works for const and non-const records alike.
  template <class B>
  static auto text(B& b, std::size_t index) -> decltype(&b.account_id) {
    switch (index) {
      case 0: return &b.account_id;
      case 1: return &b.client_id;
      case 2: return &b.session_id;
      case 4: return &b.startup_nonce;
      case 5: return &b.grant_id;
      case 6: return &b.provider;
      case 7: return &b.provider_userid;
      case 8: return &b.rig_id;
      case 10: return &b.proof_id;
      case 11: return &b.premium_id;
      case 12: return &b.context_id;
      case 13: return &b.observation_digest;
      case 14: return &b.policy_digest;
      case 15: return &b.currency;
      default: return nullptr;
    }
  }

  template <class B>
  static auto count(B& b, std::size_t index) -> decltype(&b.generation) {
    if (index == 3) return &b.activation_epoch;
    if (index == 9) return &b.generation;
    return nullptr;
  }
};

}  // namespace

Json pricing_binding_to_value(const Binding& b) {
  return flat_record::to_value<PricingBindingFields>(b);
}

void set_binding_subject(Json& payload, const Binding& b) {
  payload["context_id"] = b.context_id;
  payload["observation_digest"] = b.observation_digest;
  payload["rig_id"] = b.rig_id;
  payload["generation"] = b.generation;
  payload["proof_id"] = b.proof_id;
  payload["premium_id"] = b.premium_id;
}

std::optional<std::string> write_pricing_binding_json(const Binding& b) {
  return flat_record::write_json<PricingBindingFields>(b);
}

std::optional<Binding> read_pricing_binding(const Json& value) {
  return flat_record::read<PricingBindingFields, Binding>(value);
}

}  // namespace bw
