/*
 * Decides whether a signed reply answers the request held in a Pending record and, if it does,
 * returns it as a VerifiedPricingReply. The checks run in a fixed order: size, parsing, signature,
 * binding and expected members, envelope, request link, times, then the rules of the operation and
 * the decision. The first check that fails ends the run with its PricingFailure. The stage helpers
 * rely on this order, because they expect a reply whose signature and time order have already been
 * checked. An already verified reply can also be matched to a record by identity alone, without
 * repeating the other checks.
 */
#include "core/pricing/reply_verification.h"

#include "core/pricing/pricing_reply_text.h"

#include <array>
#include <optional>

#include "core/protocol/reply_window.h"
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/json_members.h"
#include "core/pricing/binding_json.h"
#include "core/pricing/request_payloads.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_policy.h"
#include "core/protocol/value_formats.h"
#include "core/protocol/value_signature.h"
#include "core/util/hex.h"

namespace bw {
namespace {

using Failure = PricingFailure;

// Measured from issued_at to expires_at, with the bound included: a permit issued at 100 may
// expire at 130 but not at 131.
constexpr std::uint64_t kMaxPermitLifetimeSeconds = 30;

using json_members::member_or_null;
using json_members::text_is;
using json_members::is_hex64;

// ---- Pricing protocol ----

std::string_view required_typ(std::string_view operation) {
  // Any other operation, "pricing_recover" among them, falls through to an empty view.
  // verify_pricing_protocol_reply refuses an empty typ, so a recover record cannot pass that check
  // directly.
  if (operation == "pricing_challenge") return "brackenway_pricing_challenge";
  if (operation == "pricing_recommend") return "brackenway_pricing_recommendation";
  if (operation == "pricing_permit") return "brackenway_pricing_permit";
  return {};
}

// These names may stand in the expectation with the values of a successful reply. A denial must
// leave candidate_price null or missing, and a denied recommendation or permit must not carry a
// full economics reference, so comparing them would refuse a proper denial.
bool is_denial_skipped(std::string_view name) {
  return name == "fx_reference" || name == "candidate_price" || name == "economics_reference" ||
         name == "commercial_policy_digest" || name == "effective_settings_digest";
}

// The comparison is exact, so "th" passes and "TH" does not.
bool is_hash_unit(std::string_view unit) {
  for (std::string_view allowed : {"h", "kh", "mh", "gh", "th", "ph", "eh"}) {
    if (unit == allowed) return true;
  }
  return false;
}

// The cohort is all or nothing. If the request named members, it must also hold their digest and
// the reply must repeat both. If it named none, a digest in the request or either cohort member in
// the reply is a mismatch, so a single-rig request cannot be answered with a cohort.
PricingStatus check_challenge_members(const Pending& pending, const Json& reply) {
  const Json& payload = member_or_null(pending.request, "payload");
  const Json* members = find_member(payload, "cohort_members");
  const Json* digest = find_member(payload, "cohort_digest");
  if (members != nullptr) {
    if (digest == nullptr) return Err{Failure::Mismatch};
    if (!json_equal(member_or_null(reply, "cohort_members"), *members) ||
        !json_equal(member_or_null(reply, "cohort_digest"), *digest)) {
      return Err{Failure::Mismatch};
    }
    return Ok<Failure>();
  }
  if (digest != nullptr || find_member(reply, "cohort_members") != nullptr ||
      find_member(reply, "cohort_digest") != nullptr) {
    return Err{Failure::Mismatch};
  }
  return Ok<Failure>();
}

PricingStatus check_recommendation_members(const Pending& pending, const Json& reply,
                                           std::string_view decision, bool at_time) {
  const Json& payload = member_or_null(pending.request, "payload");
  if (!member_equal(reply, payload, "challenge_id")) return Err{Failure::Mismatch};

  // The digest is recomputed from the pricing_context in the reply itself. The shared-cohort check
  // below relies on this when it compares top-level members with their copies inside the context.
  auto context_digest = pricing_domain_digest("context", member_or_null(reply, "pricing_context"));
  if (!context_digest) return Err{Failure::Malformed};
  if (!text_is(reply, "pricing_context_digest", *context_digest)) return Err{Failure::Mismatch};

  // Settled before the economics rule, which only asks whether the decision is "price" and would
  // otherwise treat an unknown word like "hold".
  bool known_decision = false;
  for (std::string_view allowed : {"price", "hold", "denied", "unavailable", "insufficient_data"}) {
    if (decision == allowed) known_decision = true;
  }
  if (!known_decision) return Err{Failure::Mismatch};

  // Older stored replies carry no economics members; a live reply must.
  const auto economics = read_economics_reference(reply, !at_time);
  // With none of the four members, a stored reply reads as Absent and goes on, while a live one
  // reads as Malformed and stops here. A partial set stops in both modes.
  if (economics.state == EconomicsReferenceState::Malformed) return Err{Failure::Mismatch};
  const bool has_economics = has_economics_reference_members(reply);
  if (at_time && !has_economics) return Err{Failure::Mismatch};
  // A full reference goes with "price" and four nulls go with every other decision. For example,
  // "price" with four nulls compares false with true and is refused, while "hold" with four nulls
  // compares false with false and passes. Stored replies without the members skip this rule.
  if (has_economics &&
      (economics.state == EconomicsReferenceState::Present) != (decision == "price")) {
    return Err{Failure::Mismatch};
  }

  // One cohort name is enough to make the reply a shared one, so a partial set is never taken for
  // a single-rig reply.
  bool shared_reply = false;
  for (std::string_view name :
       {"cohort_digest", "cohort_members", "common_candidate", "member_quotes"}) {
    if (find_member(reply, name) != nullptr) shared_reply = true;
  }
  const bool shared_expected = find_member(pending.expected, "cohort_digest") != nullptr;
  if (shared_reply != shared_expected) return Err{Failure::Mismatch};
  if (shared_reply && !is_valid_shared_native_rate(reply, pending)) {
    return Err{Failure::Mismatch};
  }
  return Ok<Failure>();
}

PricingStatus check_permit_members(const Pending& pending, const Json& reply,
                                   std::uint64_t issued_at, std::uint64_t expires_at) {
  // The loop over the expected members passes over authority_until because it is a limit and not a
  // value to be repeated. It is applied here: expiring exactly at authority_until is allowed, one
  // second later is not.
  auto authority_until = u64_member(pending.expected, "authority_until");
  if (!authority_until) return Err{Failure::Mismatch};
  if (expires_at > *authority_until) return Err{Failure::TimeWindow};

  const Json& item = member_or_null(reply, "provider_item");
  if (!has_exact_members(item, {"id", "price"})) return Err{Failure::Mismatch};
  const Json& price = member_or_null(item, "price");
  const std::string& currency = pending.binding.currency;
  // The currency code is itself a member name. For a binding currency C the price must have the
  // shape {"type": "th", C: {"price": P}}, with nothing beside it, and P must equal the signed
  // candidate_price.
  if (!has_exact_members(price, {"type", currency})) return Err{Failure::Mismatch};
  const Json& currency_price = member_or_null(price, currency);
  if (!has_exact_members(currency_price, {"price"})) return Err{Failure::Mismatch};
  if (!json_equal(member_or_null(currency_price, "price"),
                  member_or_null(reply, "candidate_price"))) {
    return Err{Failure::Mismatch};
  }
  const std::string* unit = text_member(price, "type");
  if (unit == nullptr || !is_hash_unit(*unit)) return Err{Failure::Mismatch};
  // The lifetime bound of a permit is a rule of the permit, not of the clock.
  if (expires_at - issued_at > kMaxPermitLifetimeSeconds) return Err{Failure::Mismatch};
  if (u64_member(reply, "uses") != std::optional<std::uint64_t>(1)) {
    return Err{Failure::Mismatch};
  }
  // The digest is computed from the item in the reply and compared with the reply's item_digest.
  // The loop at the end compares that same member with the request payload, so the item granted is
  // the item asked for.
  auto item_digest = pricing_domain_digest("provider-item", item);
  if (!item_digest) return Err{Failure::Malformed};
  if (!text_is(reply, "item_digest", *item_digest)) return Err{Failure::Mismatch};
  // A valid binding's rig id always reads as a number; two unreadable ids count as equal.
  if (as_u64(member_or_null(item, "id")) != parse_rig_id(pending.binding.rig_id)) {
    return Err{Failure::Mismatch};
  }
  const Json& payload = member_or_null(pending.request, "payload");
  for (std::string_view name : {"execution_id", "recommendation_id", "item_digest"}) {
    if (!member_equal(reply, payload, name)) return Err{Failure::Mismatch};
  }
  return Ok<Failure>();
}

// A "permit" needs a full economics reference and a "denied" must not have one; only stored
// replies may lack the members altogether. For a "permit" the reference is then compared with the
// one in the record's expectation.
PricingStatus check_permit_decision(const Pending& pending, const Json& reply,
                                    std::string_view decision, bool at_time) {
  if (decision != "permit" && decision != "denied") return Err{Failure::Mismatch};
  const auto economics = read_economics_reference(reply, !at_time);
  if (economics.state == EconomicsReferenceState::Malformed) return Err{Failure::Mismatch};
  const bool has_economics = has_economics_reference_members(reply);
  if (at_time && !has_economics) return Err{Failure::Mismatch};
  if (has_economics &&
      (economics.state == EconomicsReferenceState::Present) != (decision == "permit")) {
    return Err{Failure::Mismatch};
  }
  if (decision == "permit") {
    const auto expected = read_economics_reference(pending.expected, !at_time);
    if (expected.state == EconomicsReferenceState::Malformed) return Err{Failure::Mismatch};
    // The loop over expected members only sees names the expectation holds. This comparison also
    // catches a stored reply that carries a reference while its expectation has none.
    if (expected.state != economics.state) return Err{Failure::Mismatch};
    if (economics.state == EconomicsReferenceState::Present &&
        !(economics.reference == expected.reference)) {
      return Err{Failure::Mismatch};
    }
  }
  return Ok<Failure>();
}

}  // namespace

PricingResult<VerifiedPricingReply> verify_pricing_protocol_reply(const Pending& pending,
                                                                  std::string_view reply_text,
                                                                  const TrustedKeySet& keys,
                                                                  bool at_time,
                                                                  std::uint64_t now) {
  if (reply_text.size() > kMaxPricingReplyBytes) return Err{Failure::TooLarge};
  // The ordinary reader, not the strict one: a repeated member keeps its last
  // value, and the signature covers the tree as read. What is stored is read
  // back by the same reader.
  auto parsed = read_pricing_reply_text(reply_text);
  if (!parsed) return Err{Failure::Malformed};
  const Json& reply = *parsed;

  // The key id is read before the signature is checked, but it only selects a key from the given
  // set. A missing id is a Mismatch; an id not in the set is a Signature failure. Other members
  // are read only after verification.
  const std::string* key_id = text_member(reply, "signing_key_id");
  if (key_id == nullptr) return Err{Failure::Mismatch};
  const Ed25519PublicKey* key = keys.find(*key_id);
  if (keys.empty() || key == nullptr) return Err{Failure::Signature};
  BW_TRY_STATUS(verify_value_signature(reply, *key));

  const Json binding = pricing_binding_to_value(pending.binding);
  for (const auto& [name, value] : binding.items()) {
    if (!member_equal(reply, binding, name)) return Err{Failure::Mismatch};
  }

  const bool denied = text_is(reply, "decision", "denied");
  if (pending.expected.is_object()) {
    // An expected null is also met by a member the reply leaves out, since a missing member reads
    // as null. An expectation that is not an object adds no comparisons.
    for (const auto& [name, value] : pending.expected.items()) {
      if (name == "authority_until") continue;  // bounds the permit's expiry below
      if (denied && is_denial_skipped(name)) continue;
      if (!json_equal(member_or_null(reply, name), value)) return Err{Failure::Mismatch};
    }
  }

  if (u64_member(reply, "schema_version") != std::optional<std::uint64_t>(2) ||
      !text_is(reply, "protocol", kPricingProtocol) || !text_is(reply, "issuer", kServiceIssuer) ||
      !text_is(reply, "audience", kServiceAudience) ||
      !text_is(reply, "product_id", kServiceProductId)) {
    return Err{Failure::Mismatch};
  }

  // The id and the digest of the held request tie the reply to this one request, so a signed reply
  // to another request with the same binding is refused.
  if (!text_is(reply, "request_id", pending_request_id(pending))) return Err{Failure::Mismatch};
  BW_TRY(auto request_digest, pending_request_digest(pending));
  if (!text_is(reply, "request_intent", request_digest)) return Err{Failure::Mismatch};

  auto issued_at = u64_member(reply, "issued_at");
  auto expires_at = u64_member(reply, "expires_at");
  if (!issued_at || !expires_at) return Err{Failure::Mismatch};
  // Equal times are refused too. Later code subtracts issued_at from expires_at as unsigned
  // numbers and needs this check first, or the result could wrap round to a huge lifetime.
  if (*expires_at <= *issued_at) return Err{Failure::TimeWindow};
  // Without at_time, `now` is not used at all.
  if (at_time && !is_within_reply_window(*issued_at, *expires_at, now)) {
    return Err{Failure::TimeWindow};
  }

  const std::string_view operation = pending_operation(pending);
  const std::string_view typ = required_typ(operation);
  const std::string* reply_typ = text_member(reply, "typ");
  if (reply_typ == nullptr || typ.empty() || *reply_typ != typ) return Err{Failure::Mismatch};

  // A missing decision becomes an empty view. The challenge check does not look at it, while
  // recommendations and permits refuse it because it is not in their lists.
  const std::string* decision_text = text_member(reply, "decision");
  const std::string_view decision =
      decision_text != nullptr ? std::string_view(*decision_text) : std::string_view();

  if (operation == "pricing_challenge") {
    BW_TRY_STATUS(check_challenge_members(pending, reply));
  } else if (operation == "pricing_recommend") {
    BW_TRY_STATUS(check_recommendation_members(pending, reply, decision, at_time));
  }

  // Only these two decisions carry a price, which must be decimal text and come with a market
  // snapshot id. With any other decision the price must be null or missing.
  if (decision == "price" || decision == "permit") {
    const std::string* price = text_member(reply, "candidate_price");
    if (price == nullptr) return Err{Failure::Mismatch};
    BW_TRY_STATUS(parse_decimal_scaled_e12(*price));
    if (!is_hex64(reply, "market_snapshot_id")) return Err{Failure::Mismatch};
  } else if (!member_or_null(reply, "candidate_price").is_null()) {
    return Err{Failure::Mismatch};
  }
  if (decision == "permit") {
    BW_TRY_STATUS(check_permit_members(pending, reply, *issued_at, *expires_at));
  }
  if (*reply_typ == "brackenway_pricing_permit") {
    BW_TRY_STATUS(check_permit_decision(pending, reply, decision, at_time));
  }

  // `reply` and the pointers taken from it refer to the parsed tree, which is moved away here, so
  // nothing may read them afterwards. The text is copied, so the result does not depend on the
  // caller's buffer.
  return VerifiedPricingReply{std::string(reply_text), std::move(*parsed), at_time};
}

// A recover record is matched through the original id and intent in its payload, not its own,
// because a recovered reply names the original request. The binding is compared for both kinds of
// record.
bool matches_pricing_identity(const Pending& pending, const VerifiedPricingReply& reply) {
  Json request_id;
  Json request_intent;
  if (pending_operation(pending) == "pricing_recover") {
    const Json& payload = member_or_null(pending.request, "payload");
    request_id = member_or_null(payload, "original_request_id");
    request_intent = member_or_null(payload, "original_intent");
  } else {
    request_id = std::string(pending_request_id(pending));
    auto digest = pending_request_digest(pending);
    request_intent = digest ? std::move(*digest) : std::string();
  }
  if (!json_equal(member_or_null(reply.value, "request_id"), request_id) ||
      !json_equal(member_or_null(reply.value, "request_intent"), request_intent)) {
    return false;
  }
  const Json binding = pricing_binding_to_value(pending.binding);
  for (const auto& [name, value] : binding.items()) {
    if (!member_equal(reply.value, binding, name)) return false;
  }
  return true;
}

// The record is only read, so the body is written from the same request whose digest the reply has
// to name.
PricingResult<std::string> pending_request_body(const Pending& pending) {
  auto body = compact_json(pending.request);
  if (!body) return Err{Failure::Malformed};
  return std::move(*body);
}

}  // namespace bw
