#include "core/pricing/binding_json.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"

namespace bw {
namespace {

// Declaration order, with the two counters at positions 3 and 9.
constexpr std::array<std::string_view, 16> kNames = {
    "account_id",      "client_id", "session_id", "activation_epoch", "startup_nonce",
    "grant_id",        "provider",  "provider_userid", "rig_id",      "generation",
    "proof_id",        "premium_id", "context_id", "observation_digest", "policy_digest",
    "currency"};

// Works for const and non-const records alike.
template <class B>
auto text_field(B& b, std::size_t index) -> decltype(&b.account_id) {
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
auto count_field(B& b, std::size_t index) -> decltype(&b.generation) {
  if (index == 3) return &b.activation_epoch;
  if (index == 9) return &b.generation;
  return nullptr;
}

bool read_member(Binding& out, std::size_t index, const Json& value) {
  if (std::string* text = text_field(out, index)) {
    if (!value.is_string()) return false;
    *text = value.get_ref<const std::string&>();
    return true;
  }
  auto count = as_u64(value);
  std::uint64_t* field = count_field(out, index);
  if (!count || field == nullptr) return false;
  *field = *count;
  return true;
}

}  // namespace

Json pricing_binding_to_value(const Binding& b) {
  Json value = Json::object();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string name(kNames[i]);
    if (const std::string* text = text_field(b, i)) {
      value[name] = *text;
    } else if (const std::uint64_t* count = count_field(b, i)) {
      value[name] = *count;
    }
  }
  return value;
}

std::optional<std::string> write_pricing_binding_json(const Binding& b) {
  std::string out = "{";
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (i != 0) out += ',';
    out += '"';
    out += kNames[i];
    out += "\":";
    if (const std::string* text = text_field(b, i)) {
      auto written = compact_json(Json(*text));
      if (!written) return std::nullopt;
      out += *written;
    } else if (const std::uint64_t* count = count_field(b, i)) {
      out += std::to_string(*count);
    } else {
      return std::nullopt;
    }
  }
  out += '}';
  return out;
}

std::optional<Binding> read_pricing_binding(const Json& value) {
  Binding out;
  if (value.is_array()) {
    if (value.size() != kNames.size()) return std::nullopt;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (!read_member(out, i, value[i])) return std::nullopt;
    }
    return out;
  }
  // The tree holds no repeated member, so 16 members all found means exactly these.
  if (!value.is_object() || value.size() != kNames.size()) return std::nullopt;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const Json* member = find_member(value, kNames[i]);
    if (member == nullptr || !read_member(out, i, *member)) return std::nullopt;
  }
  return out;
}

}  // namespace bw
