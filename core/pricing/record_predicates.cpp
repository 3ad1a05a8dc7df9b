/*
 * Predicates over lists of cohort entries, identity texts and observed listings, each reduced to a
 * yes or no without saying which entry decided it. Note the differing senses:
 * has_unprintable_identity_text answers true for bad input, are_valid_observed_listings for good
 * input.
 */
#include "core/pricing/record_predicates.h"

#include "core/json/json_values.h"
#include "core/protocol/json_members.h"
#include "core/protocol/member_scans.h"
#include "core/protocol/pricing_policy.h"
#include "core/util/utf8.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

using json_members::member_or_null;
using json_members::text_is;

bool matches_binding(const Json& entry, const Binding& binding) {
  if (!text_is(entry, "rig_id", binding.rig_id)) return false;
  auto generation = u64_member(entry, "generation");
  if (!generation || *generation != binding.generation) return false;
  if (!text_is(entry, "proof_id", binding.proof_id)) return false;
  if (!text_is(entry, "currency", binding.currency)) return false;
  // The digest is computed from the entry's own policy rather than read from a stored member. It
  // comes last, so an entry that differs in a plain member is never hashed.
  auto digest = pricing_domain_digest("policy", member_or_null(entry, "policy"));
  return digest && *digest == binding.policy_digest;
}

// True at the first text that is empty, longer than 128 bytes or holds a refused byte. An empty
// list has no failing text and gives false.
template <class Accepts>
bool any_text_fails(std::span<const std::string_view> texts, Accepts accepts_byte) {
  for (std::string_view text : texts) {
    if (text.empty() || text.size() > 128) return true;
    for (char c : text) {
      if (!accepts_byte(static_cast<unsigned char>(c))) return true;
    }
  }
  return false;
}

}  // namespace

bool cohort_has_binding_member(const Json& cohort_members, const Binding& binding) {
  if (!cohort_members.is_array()) return false;
  for (const Json& entry : cohort_members) {
    if (matches_binding(entry, binding)) return true;
  }
  return false;
}

bool has_unprintable_identity_text(std::span<const std::string_view> texts) {
  return any_text_fails(texts, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

namespace {

bool is_observed_name(std::string_view text) {
  // The length is counted in bytes before decoding, so a character of two UTF-8 bytes uses two of
  // the 128.
  if (text.empty() || text.size() > 128) return false;
  auto scalars = decode_utf8(text);
  if (!scalars || scalars->empty()) return false;
  for (const Utf8Scalar& s : *scalars) {
    // Refuses the control ranges 0 to 31 and 127 to 159 by scalar value, which a test on raw bytes
    // could not do: UTF-8 continuation bytes also fall in 128 to 159.
    if (s.value < 32 || (s.value >= 127 && s.value <= 159)) return false;
  }
  // Only the ends are tested, so white space inside a name, as in "rig one", is accepted.
  return !is_unicode_white_space(scalars->front().value) &&
         !is_unicode_white_space(scalars->back().value);
}

bool is_observed_algorithm(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// An empty list is valid, since no listing fails.
bool are_valid_observed_listings(std::span<const ObservedListing> listings) {
  for (const ObservedListing& listing : listings) {
    if (!is_decimal_id(listing.rig_id) || !is_observed_name(listing.name) ||
        !is_observed_algorithm(listing.algorithm)) {
      return false;
    }
  }
  return true;
}

}  // namespace bw
