#include "core/price_authority/prepared_authority.h"

#include <array>
#include <variant>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {
namespace {

using TextField = std::string PreparedAuthority::*;
using CountField = std::uint64_t PreparedAuthority::*;
using OptionalField = std::optional<std::string> PreparedAuthority::*;

struct Member {
  std::string_view name;
  std::variant<TextField, CountField, OptionalField> field;
};

// Declaration order.
const std::array<Member, 26> kMembers = {{
    {"protocol", &PreparedAuthority::protocol},
    {"account_id", &PreparedAuthority::account_id},
    {"client_id", &PreparedAuthority::client_id},
    {"session_id", &PreparedAuthority::session_id},
    {"activation_epoch", &PreparedAuthority::activation_epoch},
    {"startup_nonce", &PreparedAuthority::startup_nonce},
    {"provider", &PreparedAuthority::provider},
    {"provider_userid", &PreparedAuthority::provider_userid},
    {"rig_id", &PreparedAuthority::rig_id},
    {"generation", &PreparedAuthority::generation},
    {"policy_digest", &PreparedAuthority::policy_digest},
    {"economics_reference", &PreparedAuthority::economics_reference},
    {"effective_settings_digest", &PreparedAuthority::effective_settings_digest},
    {"commercial_policy_digest", &PreparedAuthority::commercial_policy_digest},
    {"fx_reference", &PreparedAuthority::fx_reference},
    {"currency", &PreparedAuthority::currency},
    {"unit", &PreparedAuthority::unit},
    {"candidate_price", &PreparedAuthority::candidate_price},
    {"execution_id", &PreparedAuthority::execution_id},
    {"permit_id", &PreparedAuthority::permit_id},
    {"recommendation_id", &PreparedAuthority::recommendation_id},
    {"item_digest", &PreparedAuthority::item_digest},
    {"recommendation_digest", &PreparedAuthority::recommendation_digest},
    {"permit_digest", &PreparedAuthority::permit_digest},
    {"authority_digest", &PreparedAuthority::authority_digest},
    {"authority_until", &PreparedAuthority::authority_until},
}};

bool is_optional(const Member& member) {
  return std::holds_alternative<OptionalField>(member.field);
}

bool read_value(PreparedAuthority& out, const Member& member, const Json& value) {
  if (const auto* text = std::get_if<TextField>(&member.field)) {
    if (!value.is_string()) return false;
    out.*(*text) = value.get_ref<const std::string&>();
    return true;
  }
  if (const auto* count = std::get_if<CountField>(&member.field)) {
    auto number = as_u64(value);
    if (!number) return false;
    out.*(*count) = *number;
    return true;
  }
  const auto optional = std::get<OptionalField>(member.field);
  if (value.is_null()) {
    (out.*optional).reset();
    return true;
  }
  if (!value.is_string()) return false;
  out.*optional = value.get_ref<const std::string&>();
  return true;
}

bool is_hash_unit(std::string_view unit) {
  for (std::string_view known : {"h", "kh", "mh", "gh", "th", "ph", "eh"}) {
    if (unit == known) return true;
  }
  return false;
}

bool other_rules_hold(const PreparedAuthority& a) {
  return a.protocol == kProviderPriceAuthorityProtocol && a.provider == "miningrigrentals" &&
         a.activation_epoch != 0 && a.generation != 0 && a.authority_until != 0 &&
         is_wide_identifier(a.account_id) && is_wide_identifier(a.provider_userid) &&
         is_opaque_id(a.client_id) && is_opaque_id(a.session_id) &&
         is_wide_identifier(a.startup_nonce) && is_wide_identifier(a.execution_id) &&
         is_opaque_id(a.permit_id) && is_opaque_id(a.recommendation_id) &&
         is_digest_text(a.policy_digest) && is_digest_text(a.item_digest) &&
         is_digest_text(a.recommendation_digest) && is_digest_text(a.permit_digest) &&
         is_digest_text(a.authority_digest) &&
         are_authority_digests_valid(a.economics_reference, a.effective_settings_digest,
                                     a.commercial_policy_digest, a.fx_reference) &&
         parse_rig_id(a.rig_id).has_value() && is_hash_unit(a.unit) &&
         is_supported_currency(a.currency);
}

}  // namespace

std::optional<PreparedAuthority> read_prepared_authority_members(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  PreparedAuthority out;
  std::array<bool, kMembers.size()> seen{};
  for (const auto& [name, value] : object.items()) {
    std::size_t index = 0;
    while (index < kMembers.size() && kMembers[index].name != name) ++index;
    if (index == kMembers.size()) return std::nullopt;  // unknown members are refused
    if (seen[index] || !read_value(out, kMembers[index], value)) return std::nullopt;
    seen[index] = true;
  }
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (!seen[i] && !is_optional(kMembers[i])) return std::nullopt;
  }
  return out;
}

std::optional<PreparedAuthority> read_prepared_authority_array(const Json& array) {
  if (!array.is_array() || array.size() != kMembers.size()) return std::nullopt;
  PreparedAuthority out;
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (!read_value(out, kMembers[i], array[i])) return std::nullopt;
  }
  return out;
}

std::uint8_t is_valid_prepared_authority(const PreparedAuthority& authority) {
  if (!other_rules_hold(authority)) return code_of(PricingFailure::Mismatch);
  auto price = parse_decimal_scaled_e12(authority.candidate_price);
  if (!price.ok()) return code_of(PricingFailure::Decimal);
  if (*price != authority.candidate_price) return code_of(PricingFailure::Mismatch);
  return kCheckPassed;
}

Result<PreparedAuthority, std::uint8_t> decode_prepared_authority(std::string_view text) {
  if (text.size() > kMaxPreparedAuthorityBytes) return Err{code_of(PricingFailure::TooLarge)};
  auto tree = parse_strict_json(text);
  if (!tree) return Err{code_of(PricingFailure::Malformed)};
  auto authority = tree->is_array() ? read_prepared_authority_array(*tree)
                                    : read_prepared_authority_members(*tree);
  if (!authority) return Err{code_of(PricingFailure::Malformed)};
  const std::uint8_t verdict = is_valid_prepared_authority(*authority);
  if (verdict != kCheckPassed) return Err{verdict};
  return std::move(*authority);
}

}  // namespace bw
