/*
 * Checks the bodies of recommendation and permit replies against the pending record that asked for
 * them. Both verifiers rebuild or parse a listing authority from the reply, derive digests and the
 * provider body from it, and require the reply to agree. A recommendation is measured against the
 * retained challenge, a permit against the retained recommendation and the request payload. The
 * `timed` flag selects strictness: a timed reply must carry the economics members, while an
 * untimed one may also have the shape without them.
 */
#include "core/listing_update/permit_checks.h"

#include <array>
#include <limits>
#include <vector>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/listing/authority_rebuild.h"
#include "core/listing/listing_change.h"
#include "core/listing_update/permit_authority.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/pricing_mismatch.h"
#include "core/pricing/request_payloads.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/member_scans.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;
using json_members::text_is;
using json_members::text_or_empty;

// Base names of a granted permit; economics names and shared_pricing are appended by
// has_exact_reply_members. The array size must follow the list, since a size too large would leave
// empty names at the end that are then compared too.
constexpr std::array<std::string_view, 39> kPermitMembers = {
    "schema_version", "protocol", "typ", "issuer", "audience", "product_id", "account_id",
    "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_intent", "issued_at", "expires_at", "signing_key_id", "purpose", "decision",
    "reason", "uses", "permit_id", "execution_id", "recommendation_id", "provider",
    "provider_userid", "rig_id", "generation", "proof_id", "premium_id", "context_id",
    "observation_digest", "policy_digest", "booking_reference", "provider_item",
    "provider_body", "listing_authority", "listing_authority_digest", "maximum_provider_posts",
    "signature"};

// A denial repeats the digests of what was asked but has no permit_id, provider body or authority,
// so it holds nothing that could be posted.
constexpr std::array<std::string_view, 29> kPermitDenialMembers = {
    "schema_version", "protocol", "typ", "issuer", "audience", "product_id", "account_id",
    "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_intent", "issued_at", "expires_at", "signing_key_id", "purpose", "decision",
    "reason", "uses", "execution_id", "recommendation_id", "operation_digest",
    "before_snapshot_digest", "paid_rental_fingerprint_digest", "item_digest", "body_digest",
    "maximum_provider_posts", "signature"};

// Recommend and hold replies share this list, so a hold must also carry the operation, the
// snapshot and the provider body.
constexpr std::array<std::string_view, 42> kRecommendationMembers = {
    "schema_version", "protocol", "typ", "issuer", "audience", "product_id", "account_id",
    "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_intent", "issued_at", "expires_at", "signing_key_id", "purpose", "challenge_id",
    "recommendation_id", "decision", "reason", "provider", "provider_userid", "rig_id",
    "generation", "proof_id", "premium_id", "context_id", "observation_digest",
    "policy_digest", "booking_reference", "market_snapshot_id", "operation", "before_snapshot",
    "operation_digest", "before_snapshot_digest", "paid_rental_fingerprint_digest",
    "provider_item", "provider_body", "item_digest", "body_digest", "signature"};

bool is_reason_code(const Json& reply) { return json_members::is_wide_id(reply, "reason"); }

// An absent fingerprint is written as JSON null, so the reply must say null explicitly; the exact
// member check that runs earlier already rules out a reply that leaves the member out.
Json fingerprint_value(const PreparedListingAuthorityV2& authority) {
  return authority.paid_rental_fingerprint_digest
             ? Json(*authority.paid_rental_fingerprint_digest)
             : Json(nullptr);
}

}  // namespace

// Builds the full list for one shape and asks for exactly those names. For a granted permit with
// shared pricing but no economics, the 39 base names become 40.
bool has_exact_reply_members(const Json& value, std::span<const std::string_view> names,
                             bool with_economics, bool with_shared_pricing) {
  std::vector<std::string_view> all(names.begin(), names.end());
  if (with_economics) {
    for (std::string_view name : kEconomicsReferenceMembers) all.push_back(name);
  }
  if (with_shared_pricing) all.push_back("shared_pricing");
  return json_members::has_exact_member_list(value, all);
}

// The expected reference must itself be valid, so a malformed one in the retained reply fails even
// when the new reply repeats it exactly.
bool shared_pricing_differs(const Json& reply, const Json& expected) {
  const Json* reference = find_member(reply, "shared_pricing");
  return reference == nullptr || !json_equal(*reference, expected) ||
         !is_valid_shared_pricing_reference(expected);
}

// The limit is the earlier of the recommendation's expiry and the issue time plus the maximum
// lifetime, both inclusive. If that lifetime were 300, a permit issued at 1000 under a
// recommendation ending at 1200 could run to 1200, and 1201 would be late. A missing
// recommendation expiry reads as 0, which makes every later time too late.
bool permit_expiry_too_late(const Json& recommendation, const Json& permit, std::uint64_t t) {
  const std::uint64_t recommendation_expiry = u64_member(recommendation, "expires_at").value_or(0);
  const std::uint64_t issued_at = u64_member(permit, "issued_at").value_or(0);
  // The sum is capped at the largest value; without the guard it would wrap to a small number and
  // make a valid expiry look late.
  const std::uint64_t latest =
      issued_at > std::numeric_limits<std::uint64_t>::max() - kMaxListingPermitLifetimeSeconds
          ? std::numeric_limits<std::uint64_t>::max()
          : issued_at + kMaxListingPermitLifetimeSeconds;
  return t > recommendation_expiry || t > latest;
}

PricingStatus verify_listing_recommendation_reply(const Pending& pending, const Json& reply,
                                                  bool timed) {
  const Json& challenge = member_or_null(pending.expected, "challenge");
  // The authority comes from the reply's own operation and snapshot, so the digest and body checks
  // below prove the reply consistent with itself. The link to the challenge is made separately,
  // near the end.
  BW_TRY(auto rebuilt, rebuild_listing_authority(member_or_null(reply, "operation"),
                                                 member_or_null(reply, "before_snapshot")));
  const PreparedListingAuthorityV2& authority = rebuilt;
  if (!is_valid_prepared_listing_authority(authority)) return pricing_mismatch();
  auto change = prepare_listing_update(authority);
  if (!change) return pricing_mismatch();
  auto body = encode_mrr_rig_update_body(*change);
  if (!body) return pricing_mismatch();
  if (!canonical_json_bytes(Json(*body))) return Err{Failure::Malformed};
  auto parsed_body = parse_strict_json(*body);
  if (!parsed_body) return Err{Failure::Malformed};

  const auto economics = read_economics_reference(reply, !timed);
  if (economics.state == EconomicsReferenceState::Malformed) return pricing_mismatch();
  const bool has_economics = has_economics_reference_members(reply);
  const bool recommends = text_is(reply, "decision", "recommend");
  // Without economics members, only an untimed reply can pass. With them, a recommend that changes
  // more than listing settings needs a reference present, while a settings recommend or a hold
  // needs it absent.
  bool economics_rule = !timed;
  if (has_economics) {
    const bool needs_reference =
        recommends && authority.operation.kind != ListingOperationKind::ListingSettings;
    economics_rule = needs_reference ? economics.state == EconomicsReferenceState::Present
                                     : economics.state == EconomicsReferenceState::Absent;
  }
  // The challenge decides whether shared pricing belongs in the reply. If the challenge has none,
  // a reply that adds it fails the exact member list.
  const Json* shared = find_member(challenge, "shared_pricing");
  const bool with_shared = shared != nullptr;
  // The shape with economics is tried first; the shorter shape is accepted only when untimed.
  if (has_exact_reply_members(reply, kRecommendationMembers, true, with_shared)) {
    if (!economics_rule) return pricing_mismatch();
  } else if (timed || !has_exact_reply_members(reply, kRecommendationMembers, false, with_shared) ||
             !economics_rule) {
    return pricing_mismatch();
  }

  if (!text_is(reply, "purpose", kPurposeRecommendation)) return pricing_mismatch();
  if (!json_members::member_equal_to(reply, "challenge_id", challenge, "challenge_id")) {
    return pricing_mismatch();
  }
  if (!json_members::is_opaque(reply, "recommendation_id")) return pricing_mismatch();
  const bool holds = text_is(reply, "decision", "hold");
  if (!recommends && !holds) return pricing_mismatch();
  if (!is_reason_code(reply)) return pricing_mismatch();
  if (!text_is(reply, "provider", "miningrigrentals")) return pricing_mismatch();
  if (with_shared && shared_pricing_differs(reply, *shared)) return pricing_mismatch();
  if (!json_members::is_hex64(reply, "booking_reference")) return pricing_mismatch();
  BW_TRY(auto operation_digest, listing_operation_digest(authority.operation));
  if (!text_is(reply, "operation_digest", operation_digest)) return pricing_mismatch();
  if (!text_is(reply, "before_snapshot_digest", authority.before_snapshot_digest)) {
    return pricing_mismatch();
  }
  if (!json_equal(member_or_null(reply, "paid_rental_fingerprint_digest"),
                  fingerprint_value(authority))) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "item_digest", authority.item_digest) ||
      !text_is(reply, "body_digest", authority.body_digest)) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "provider_body", *body)) return pricing_mismatch();
  const Json& rigs = member_or_null(*parsed_body, "rigs");
  // The same rule as for permits: provider_item must be the first rig of the rebuilt body,
  // compared as a JSON value.
  if (!rigs.is_array() || rigs.empty() ||
      !json_equal(rigs.front(), member_or_null(reply, "provider_item"))) {
    return pricing_mismatch();
  }
  // A recommend must repeat the challenge's operation and snapshot and name a market snapshot by a
  // 64-digit hex value. A hold needs only some text there.
  if (recommends) {
    if (!json_members::members_equal({"operation", "before_snapshot"}, reply, challenge) ||
        !json_members::is_hex64(reply, "market_snapshot_id")) {
      return pricing_mismatch();
    }
  } else if (!json_members::is_text(reply, "market_snapshot_id")) {
    return pricing_mismatch();
  }
  return Ok<Failure>();
}

// Runs the checks common to both decisions first, then splits: a denial is measured against the
// request payload alone, a grant against the payload and the recommendation.
PricingStatus verify_listing_permit_reply(const Pending& pending, const Json& reply, bool timed) {
  const Json& payload = member_or_null(pending.request, "payload");
  const Json& recommendation = member_or_null(pending.expected, "recommendation");

  const bool reply_has_economics = has_economics_reference_members(reply);
  const bool recommendation_has_economics = has_economics_reference_members(recommendation);
  const auto r1 = read_economics_reference(reply, !timed);
  if (r1.state == EconomicsReferenceState::Malformed) return pricing_mismatch();
  // The retained recommendation is read with the same leniency as the reply, so that the two
  // states can be compared below.
  const auto r2 = read_economics_reference(recommendation, !timed);
  if (r2.state == EconomicsReferenceState::Malformed) return pricing_mismatch();
  const Json* shared = find_member(recommendation, "shared_pricing");
  const bool with_shared = shared != nullptr;

  if (!text_is(reply, "purpose", kPurposePermit)) return pricing_mismatch();
  if (!json_members::members_equal({"execution_id", "recommendation_id"}, reply, payload)) {
    return pricing_mismatch();
  }
  if (!is_reason_code(reply)) return pricing_mismatch();
  if (with_shared && shared_pricing_differs(reply, *shared)) return pricing_mismatch();

  if (text_is(reply, "decision", "denied")) {
    // A denial never carries a present economics reference: its members, when there, must read as
    // absent, and leaving them out is accepted only when untimed.
    const bool ok = reply_has_economics ? r1.state == EconomicsReferenceState::Absent : !timed;
    if (has_exact_reply_members(reply, kPermitDenialMembers, true, with_shared)) {
      if (!ok) return pricing_mismatch();
    } else if (timed ||
               !has_exact_reply_members(reply, kPermitDenialMembers, false, with_shared) || !ok) {
      return pricing_mismatch();
    }
    if (!json_members::integer_is(reply, "uses", 0) ||
        !json_members::integer_is(reply, "maximum_provider_posts", 0)) {
      return pricing_mismatch();
    }
    // The payload's five digests must come back unchanged, which ties the denial to the exact
    // change that was asked for.
    if (any_member_differs({"operation_digest", "before_snapshot_digest",
                            "paid_rental_fingerprint_digest", "item_digest", "body_digest"},
                           reply, payload)) {
      return pricing_mismatch();
    }
    return Ok<Failure>();
  }
  if (!text_is(reply, "decision", "permit")) return pricing_mismatch();

  // This already proves the permit's digest, body, item and expiry against its authority, so what
  // follows only has to link that authority to the recommendation and the payload.
  BW_TRY(auto authority, parse_permit_listing_authority(reply));
  const bool settings_only = authority.operation.kind == ListingOperationKind::ListingSettings;
  // Permit and recommendation must have the same shape: both with economics members or, when
  // untimed, both without.
  if (!reply_has_economics) {
    if (timed || recommendation_has_economics ||
        !has_exact_reply_members(reply, kPermitMembers, false, with_shared)) {
      return pricing_mismatch();
    }
  } else {
    if (!recommendation_has_economics) return pricing_mismatch();
    if (r1.state != r2.state) return pricing_mismatch();
    if (r1.state == EconomicsReferenceState::Present && !(r1.reference == r2.reference)) {
      return pricing_mismatch();
    }
    // A reference is absent exactly when the operation changes listing settings only. A settings
    // permit with a reference fails, and so does any other permit without one.
    if ((r1.state == EconomicsReferenceState::Absent) != settings_only) return pricing_mismatch();
    if (!has_exact_reply_members(reply, kPermitMembers, true, with_shared)) return pricing_mismatch();
  }
  if (!json_members::is_opaque(reply, "permit_id")) return pricing_mismatch();
  if (!json_members::integer_is(reply, "uses", 1) ||
      !json_members::integer_is(reply, "maximum_provider_posts", 1)) {
    return pricing_mismatch();
  }
  auto expires_at = u64_member(reply, "expires_at");
  // The parse above made expires_at equal to the authority's own end, so this limit bounds the
  // authority too.
  if (!expires_at || permit_expiry_too_late(recommendation, reply, *expires_at)) {
    return pricing_mismatch();
  }
  if (!json_members::members_equal({"booking_reference"}, reply, recommendation)) return pricing_mismatch();
  // The recommendation holds JSON, so the decoded operation and snapshot are turned back into
  // values before comparing.
  if (!json_equal(listing_operation_to_value(authority.operation),
                  member_or_null(recommendation, "operation")) ||
      !json_equal(listing_snapshot_to_value(authority.before_snapshot),
                  member_or_null(recommendation, "before_snapshot"))) {
    return pricing_mismatch();
  }
  if (authority.before_snapshot_digest != text_or_empty(payload, "before_snapshot_digest")) {
    return pricing_mismatch();
  }
  // The fingerprint is optional and must agree in presence as well as value. A payload with text
  // needs the same text in the authority; a payload without text needs an authority without a
  // fingerprint.
  if (const std::string* fingerprint = text_member(payload, "paid_rental_fingerprint_digest")) {
    if (authority.paid_rental_fingerprint_digest != *fingerprint) return pricing_mismatch();
  } else if (authority.paid_rental_fingerprint_digest) {
    return pricing_mismatch();
  }
  if (authority.item_digest != text_or_empty(payload, "item_digest") ||
      authority.body_digest != text_or_empty(payload, "body_digest")) {
    return pricing_mismatch();
  }
  // The digest is computed from the decoded operation, so the operation the request named is the
  // one the permit grants.
  BW_TRY(auto operation_digest, listing_operation_digest(authority.operation));
  if (operation_digest != text_or_empty(payload, "operation_digest")) return pricing_mismatch();
  return Ok<Failure>();
}

}  // namespace bw
