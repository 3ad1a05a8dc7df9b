/*
 * Decides whether a pricing binding is well formed and whether a verified reply belongs to it. The
 * window check is the outer step: it reads the two times, compares typ, then the binding, then the
 * times themselves, and hands back the reply's JSON only once all of that passes. The comparison
 * is built from helpers of two strengths, one for required members and one for members compared
 * only when present. No state is kept, and the current time comes from the caller.
 */
#include "core/protocol/binding_checks.h"

#include <optional>

#include "core/protocol/reply_window.h"
#include "core/json/json_values.h"
#include "core/protocol/value_formats.h"
#include "core/util/ascii.h"
#include "core/util/hex.h"

namespace bw {
namespace {

// An unsigned 64-bit decimal: an optional leading '+', then one or more
// digits, without overflow. The leading-zero rule is the caller's.
bool reads_as_u64_decimal(std::string_view text) {
  // At most one sign is dropped: "+7" is read as "7", while "++7" still reaches the digit reader
  // as "+7".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return ascii_digits_value(text).has_value();
}

// The empty test has to come first because front() needs a character; the next one refuses "0" and
// "07" before any parsing.
bool is_numeric_binding_id(std::string_view text) {
  return !text.empty() && text.front() != '0' && reads_as_u64_decimal(text);
}

bool text_equals(const Json& reply, std::string_view name, const std::string& expected) {
  const std::string* text = text_member(reply, name);
  return text != nullptr && *text == expected;
}

bool u64_equals(const Json& reply, std::string_view name, std::uint64_t expected) {
  auto value = u64_member(reply, name);
  return value && *value == expected;
}

// Absence is tested with find_member rather than text_member, so a present member of another kind
// goes on to text_equals and fails there instead of passing as absent.
bool optional_text_equals(const Json& reply, std::string_view name, const std::string& expected) {
  return find_member(reply, name) == nullptr || text_equals(reply, name, expected);
}

// With an expected value of 3, a missing member or a 3 passes, while a 4 or a null fails.
bool optional_u64_equals(const Json& reply, std::string_view name, std::uint64_t expected) {
  return find_member(reply, name) == nullptr || u64_equals(reply, name, expected);
}

}  // namespace

bool is_valid_pricing_binding(const Binding& binding) {
  if (binding.provider != "miningrigrentals") return false;
  // Both fields start at 0 in Binding, so one that was never filled in is refused here.
  if (binding.activation_epoch == 0 || binding.generation == 0) return false;
  if (!is_digest_text(binding.observation_digest) || !is_digest_text(binding.policy_digest)) {
    return false;
  }
  if (!is_supported_currency(binding.currency)) return false;
  if (!parse_rig_id(binding.rig_id) || !is_numeric_binding_id(binding.provider_userid)) {
    return false;
  }
  // The views borrow the binding's own strings, which outlive the call, so no text is copied.
  const std::string_view ids[] = {binding.account_id, binding.client_id, binding.session_id,
                                  binding.startup_nonce, binding.grant_id,  binding.proof_id,
                                  binding.premium_id,   binding.context_id};
  return !has_invalid_binding_id(ids);
}

bool has_invalid_binding_id(std::span<const std::string_view> texts) {
  for (std::string_view text : texts) {
    if (text.empty() || text.size() > 128) return true;
    for (char c : text) {
      // The cast matters where char is signed: byte 0xC3 would otherwise compare as -61 and pass
      // as below 0x7F.
      if (static_cast<unsigned char>(c) > 0x7F) return true;
    }
  }
  return false;
}

bool binding_matches_reply(const Binding& binding, const Json& reply) {
  if (!reply.is_object()) return false;
  return text_equals(reply, "account_id", binding.account_id) &&
         text_equals(reply, "client_id", binding.client_id) &&
         text_equals(reply, "session_id", binding.session_id) &&
         u64_equals(reply, "activation_epoch", binding.activation_epoch) &&
         text_equals(reply, "startup_nonce", binding.startup_nonce) &&
         optional_text_equals(reply, "provider", binding.provider) &&
         optional_text_equals(reply, "provider_userid", binding.provider_userid) &&
         optional_text_equals(reply, "rig_id", binding.rig_id) &&
         optional_u64_equals(reply, "generation", binding.generation) &&
         optional_text_equals(reply, "proof_id", binding.proof_id) &&
         optional_text_equals(reply, "premium_id", binding.premium_id) &&
         optional_text_equals(reply, "context_id", binding.context_id) &&
         optional_text_equals(reply, "observation_digest", binding.observation_digest) &&
         optional_text_equals(reply, "policy_digest", binding.policy_digest);
}

PricingResult<Json> check_reply_window(const VerifiedPricingReply& reply,
                                       std::string_view expected_typ, const Binding& binding,
                                       std::uint64_t now, bool live) {
  const Json& value = reply.value;
  const auto issued_at = u64_member(value, "issued_at");
  const auto expires_at = u64_member(value, "expires_at");
  // This comes before typ is looked at, so a reply that lacks a time and also has the wrong typ
  // reports Mismatch, not TimeWindow.
  if (!issued_at || !expires_at) return Err{PricingFailure::Mismatch};
  const std::string* typ = text_member(value, "typ");
  if (typ == nullptr || *typ != expected_typ) return Err{PricingFailure::TimeWindow};
  if (!binding_matches_reply(binding, value)) return Err{PricingFailure::TimeWindow};
  // Applies with or without live: issued 100 and expiring 100 is refused, 100 and 101 goes on.
  if (*issued_at >= *expires_at) return Err{PricingFailure::TimeWindow};
  // Without live, now and at_time play no part, so a reply past its expiry is still returned if
  // its own times are in order.
  if (live) {
    if (!is_within_reply_window(*issued_at, *expires_at, now) || !reply.at_time) {
      return Err{PricingFailure::TimeWindow};
    }
  }
  return value;
}

}  // namespace bw
