/*
 * Decides whether a service reply answers a given pending economics request.
 * verify_economics_reply works on the raw JSON first (size, parse, key, signature, member set),
 * then reads it into a Receipt and hands that to check_economics_receipt, which compares it with
 * the pending record. What is expected comes from that record, the caller's issuer and time, and
 * fixed constants, not from the reply itself. The head checks dereference optional members, so
 * they run only after head_presence has found all eight. A single mismatch ends the check.
 */
#include "core/economics/economics_receipt.h"

#include <array>
#include <utility>

#include "core/json/record_reader.h"
#include "core/protocol/reply_window.h"
#include "core/economics/economic_amount.h"
#include "core/economics/economics_request.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/service_identity.h"
#include "core/util/saturating.h"

namespace bw {
namespace {

// read_receipt takes members by their index here, from 0 for `schema_version` to 33 for
// `signature`, so inserting or moving a row means renumbering there. The flagged rows, 23 to 32,
// are the eight head members and the two previous ones.
constexpr std::array<MemberRule, 34> kReceiptRules{{
    {"schema_version"},
    {"protocol"},
    {"typ"},
    {"issuer"},
    {"audience"},
    {"product_id"},
    {"account_id"},
    {"client_id"},
    {"session_id"},
    {"activation_epoch"},
    {"startup_nonce"},
    {"request_id"},
    {"request_intent"},
    {"issued_at"},
    {"expires_at"},
    {"signing_key_id"},
    {"purpose"},
    {"provider"},
    {"rig_id"},
    {"grant_id"},
    {"generation"},
    {"proof_id"},
    {"decision"},
    {"revision", true},
    {"economics_reference", true},
    {"owner_document_digest", true},
    {"effective_settings_digest", true},
    {"commercial_policy_digest", true},
    {"version_identity", true},
    {"owner_economics", true},
    {"effective_economics", true},
    {"previous_revision", true},
    {"previous_economics_reference", true},
    {"signature"},
}};

// A get reply carries every member but the last two before `signature`.
bool has_reply_members(const Json& value, bool put) {
  if (!value.is_object()) return false;
  const std::size_t expected = put ? kReceiptRules.size() : kReceiptRules.size() - 2;
  // 34 members for a put, 32 for a get. With the count equal and each expected name found, there
  // is no room for an unknown member. A head member without a value therefore has to be written as
  // null, since leaving it out breaks the count.
  if (value.size() != expected) return false;
  for (const MemberRule& rule : kReceiptRules) {
    const bool previous =
        rule.name == "previous_revision" || rule.name == "previous_economics_reference";
    if ((put || !previous) && find_member(value, rule.name) == nullptr) return false;
  }
  return true;
}

// A null pointer means no value and succeeds with `out` untouched, which is empty in the fresh
// Receipt that read_receipt fills. A member that is there but is not a string fails.
bool take_optional_text(const Json* value, std::optional<std::string>& out) {
  if (value == nullptr) return true;
  out = read_text(value);
  return out.has_value();
}

bool take_optional_u64(const Json* value, std::optional<std::uint64_t>& out) {
  if (value == nullptr) return true;
  out = read_u64(value);
  return out.has_value();
}

// Effective amount not below the owner's, by value.
bool not_below(std::string_view effective, std::string_view owner) {
  // Parsed amounts are compared because text order is not numeric order: "10" sorts before "9". An
  // amount that does not parse gives false and so counts as a mismatch.
  auto e = parse_economic_amount(effective);
  auto o = parse_economic_amount(owner);
  return e.ok() && o.ok() && *e >= *o;
}

CoreStatus invalid() { return Err{core_error::Invalid}; }

// The eight head members all null (false) or all present (true); nothing
// when they are mixed.
std::optional<bool> head_presence(const Receipt& r) {
  const std::array<bool, 8> present = {
      r.revision.has_value(),
      r.economics_reference.has_value(),
      r.owner_document_digest.has_value(),
      r.effective_settings_digest.has_value(),
      r.commercial_policy_digest.has_value(),
      r.version_identity.has_value(),
      r.owner_economics.has_value(),
      r.effective_economics.has_value(),
  };
  // 0 of 8 gives false and 8 of 8 gives true. 1 to 7, such as a revision without its reference,
  // gives nothing, which callers must keep apart from false.
  std::size_t count = 0;
  for (bool p : present) count += p ? 1 : 0;
  if (count == 0) return false;
  if (count == present.size()) return true;
  return std::nullopt;
}

// Steps 10 to 12 on a receipt whose head members are all present.
CoreStatus check_head(const Receipt& r) {
  // The identity repeats facts that the receipt also states on its own. Both copies must agree,
  // because the document digests below are compared with the receipt's members while the version
  // digest is computed over the identity.
  const EconomicsVersionIdentityWire& identity = *r.version_identity;
  if (identity.account_id != r.account_id || identity.provider != r.provider ||
      identity.rig_id != r.rig_id || identity.grant_id != r.grant_id ||
      identity.revision != *r.revision ||
      identity.owner_document_digest != *r.owner_document_digest ||
      identity.effective_settings_digest != *r.effective_settings_digest ||
      identity.commercial_policy_digest != *r.commercial_policy_digest) {
    return invalid();
  }

  // Each digest is recomputed from its source. With the equalities above this forms a chain from
  // contents to reference: the two documents give their digests, the identity holds those digests,
  // and the reference is the identity's own digest. The commercial policy has no document in the
  // receipt, so its digest is only compared with the identity's copy.
  BW_TRY(auto owner_digest, owner_economics_document_digest(*r.owner_economics));
  if (owner_digest != *r.owner_document_digest) return invalid();
  BW_TRY(auto settings_digest, economic_settings_digest(*r.effective_economics));
  if (settings_digest != *r.effective_settings_digest) return invalid();
  BW_TRY(auto version_digest, economics_version_digest(identity));
  if (version_digest != *r.economics_reference) return invalid();

  const OwnerEconomicsWire& owner = *r.owner_economics;
  const EconomicSettingsWire& effective = *r.effective_economics;
  // Four members must equal the owner's; the other three may be raised but not lowered. An owner
  // fee of "0.02" allows an effective "0.03" but not "0.01".
  if (effective.power_watts != owner.power_watts ||
      effective.electricity_usd_kwh != owner.electricity_usd_kwh ||
      effective.fixed_usd_day != owner.fixed_usd_day ||
      effective.min_net_usd_day != owner.min_net_usd_day ||
      !not_below(effective.fee_fraction, owner.fee_fraction) ||
      !not_below(effective.minimum_rental_usd, owner.minimum_rental_usd) ||
      !not_below(effective.provider_minimum_btc, owner.provider_minimum_btc)) {
    return invalid();
  }
  return Ok<CoreError>();
}

// Step 14: the new head is exactly the compare-and-swap successor of the
// head the put named, created by this very request.
CoreStatus check_put_successor(const Receipt& r, const PendingEconomics& pending) {
  BW_TRY(auto payload, pending_put_payload(pending));
  const EconomicsVersionIdentityWire& identity = *r.version_identity;

  // A put on revision 4 needs `previous_revision` 4, and an empty optional equals no number, so
  // leaving it out fails too. A first put expects 0 and must get no previous revision at all, not
  // a 0.
  if (payload.expected_revision != 0) {
    if (r.previous_revision != payload.expected_revision) return invalid();
  } else if (r.previous_revision.has_value()) {
    return invalid();
  }
  // Three copies of the earlier reference must agree: the receipt's, the put's and the identity's.
  // Either all are absent or all hold the same text.
  if (!r.previous_economics_reference) {
    if (payload.expected_economics_reference || identity.previous_economics_reference) {
      return invalid();
    }
  } else if (payload.expected_economics_reference != r.previous_economics_reference ||
             identity.previous_economics_reference != r.previous_economics_reference) {
    return invalid();
  }
  // Expecting 0 gives revision 1, expecting 4 gives 5. The addition saturates, so the largest
  // 64-bit expectation does not wrap round to 0.
  if (identity.revision != saturating_add(payload.expected_revision, 1)) return invalid();
  if (!(*r.owner_economics == payload.economics)) return invalid();

  const EconomicsBinding& b = pending.binding;
  const std::string* request_id = text_member(pending.request, "request_id");
  auto issued_at = u64_member(pending.request, "issued_at");
  if (request_id == nullptr || !issued_at) return invalid();
  // Another request could have written the same contents on the same head. The creator members pin
  // the new version to this request, down to its id, intent and issue time.
  if (identity.creator_client_id != b.client_id || identity.creator_session_id != b.session_id ||
      identity.creator_activation_epoch != b.activation_epoch ||
      identity.creator_controller_generation != b.generation ||
      identity.creator_proof_id != b.proof_id || identity.creator_request_id != *request_id ||
      identity.creator_request_intent != pending.request_intent ||
      identity.creator_request_issued_at != *issued_at) {
    return invalid();
  }
  return Ok<CoreError>();
}

}  // namespace

std::optional<Receipt> read_receipt(const Json& value) {
  auto members = read_record_members(value, kReceiptRules, kReceiptRules.size());
  if (!members) return std::nullopt;
  const auto& m = *members;
  Receipt r;
  const auto schema = read_u32(m[0]);
  // The chain stops at the first member that does not read. Indices 28 to 30 are left out of it
  // because those nested records have decoders of their own, run below.
  bool read = schema && take_text(m[1], r.protocol) && take_text(m[2], r.typ) &&
              take_text(m[3], r.issuer) && take_text(m[4], r.audience) &&
              take_text(m[5], r.product_id) && take_text(m[6], r.account_id) &&
              take_text(m[7], r.client_id) && take_text(m[8], r.session_id) &&
              take_u64(m[9], r.activation_epoch) && take_text(m[10], r.startup_nonce) &&
              take_text(m[11], r.request_id) && take_text(m[12], r.request_intent) &&
              take_u64(m[13], r.issued_at) && take_u64(m[14], r.expires_at) &&
              take_text(m[15], r.signing_key_id) && take_text(m[16], r.purpose) &&
              take_text(m[17], r.provider) && take_text(m[18], r.rig_id) &&
              take_text(m[19], r.grant_id) && take_u64(m[20], r.generation) &&
              take_text(m[21], r.proof_id) && take_text(m[22], r.decision) &&
              take_optional_u64(m[23], r.revision) &&
              take_optional_text(m[24], r.economics_reference) &&
              take_optional_text(m[25], r.owner_document_digest) &&
              take_optional_text(m[26], r.effective_settings_digest) &&
              take_optional_text(m[27], r.commercial_policy_digest) &&
              take_optional_u64(m[31], r.previous_revision) &&
              take_optional_text(m[32], r.previous_economics_reference) &&
              take_text(m[33], r.signature);
  if (!read) return std::nullopt;
  r.schema_version = *schema;
  if (m[28] != nullptr) {
    auto identity = deserialize_optional_version_identity(*m[28]);
    if (!identity.ok()) return std::nullopt;
    r.version_identity = std::move(identity).value();
  }
  if (m[29] != nullptr) {
    auto owner = decode_owner_economics(*m[29]);
    if (!owner.ok()) return std::nullopt;
    r.owner_economics = std::move(owner).value();
  }
  if (m[30] != nullptr) {
    auto effective = decode_effective_economics(*m[30]);
    if (!effective.ok()) return std::nullopt;
    r.effective_economics = std::move(effective).value();
  }
  return r;
}

CoreResult<VerifiedEconomicsReply> verify_economics_reply(const PendingEconomics& pending,
                                                          std::string_view reply_bytes,
                                                          const TrustedKeySet& service_keys,
                                                          std::string_view issuer,
                                                          std::uint64_t now) {
  if (reply_bytes.size() > kMaxEconomicsBytes) return Err{core_error::TooLarge};
  auto reply = parse_strict_json(reply_bytes);
  if (!reply) return Err{core_error::Encoding};
  // Taken from a reply that is not yet verified, so the id serves only to pick a key from the held
  // set. No other content of the reply is acted on until the signature passes.
  const std::string* key_id = text_member(*reply, "signing_key_id");
  if (key_id == nullptr) return Err{core_error::Invalid};
  const Ed25519PublicKey* key = service_keys.find(*key_id);
  if (key == nullptr) return Err{core_error::Signature};
  BW_TRY_STATUS(verify_json_signature(*reply, *key));
  // The pending record, not the reply's `typ`, says which operation was asked, so the member set
  // is chosen by the request.
  const bool put = pending_economics_operation(pending) == kEconomicsPutOperation;
  // Checked on the raw tree because read_receipt accepts more: it also takes the array form and
  // lets optional members be left out.
  if (!has_reply_members(*reply, put)) return Err{core_error::Invalid};
  auto receipt = read_receipt(*reply);
  if (!receipt) return Err{core_error::Invalid};
  BW_TRY_STATUS(check_economics_receipt(*receipt, pending, issuer, now));
  return VerifiedEconomicsReply{std::string(reply_bytes), std::move(*reply)};
}

// Sees only the parsed receipt. The signature and the exact member set are settled by
// verify_economics_reply beforehand, so a direct caller has to have done both.
CoreStatus check_economics_receipt(const Receipt& r, const PendingEconomics& pending,
                                   std::string_view issuer, std::uint64_t now) {
  const EconomicsBinding& b = pending.binding;
  if (r.schema_version != kEconomicsSchemaVersion) return invalid();
  if (r.protocol != kEconomicsProtocol || r.issuer != issuer || r.audience != kServiceAudience ||
      r.product_id != kServiceProductId) {
    return invalid();
  }
  if (r.account_id != b.account_id || r.client_id != b.client_id ||
      r.session_id != b.session_id || r.activation_epoch != b.activation_epoch ||
      r.startup_nonce != b.startup_nonce) {
    return invalid();
  }
  // The binding alone would also match the answer to another request of the same session. The id
  // and the intent narrow it to this one.
  const std::string* request_id = text_member(pending.request, "request_id");
  if (request_id == nullptr || r.request_id != *request_id ||
      r.request_intent != pending.request_intent) {
    return invalid();
  }
  if (r.provider != b.provider || r.rig_id != b.rig_id || r.grant_id != b.grant_id ||
      r.generation != b.generation || r.proof_id != b.proof_id) {
    return invalid();
  }
  if (!is_printable_economics_text(r.signing_key_id)) return invalid();
  // An empty or reversed window, such as issued at 100 and expiring at 100, fails before `now` is
  // considered.
  if (!(r.issued_at < r.expires_at) || !is_within_reply_window(r.issued_at, r.expires_at, now)) {
    return invalid();
  }

  const bool put = pending_economics_operation(pending) == kEconomicsPutOperation;
  if (put) {
    if (r.typ != kEconomicsPutTyp || r.purpose != kEconomicsPutPurpose ||
        r.decision != "updated") {
      return invalid();
    }
  } else if (r.typ != kEconomicsGetTyp || r.purpose != kEconomicsGetPurpose ||
             (r.decision != "current" && r.decision != "missing")) {
    return invalid();
  }

  auto head = head_presence(r);
  // `head` is an optional<bool>, and an empty one differs from both false and true, so a mixed
  // head is refused on either path. Writing `if (head)` would instead ask whether it holds a
  // value, and false would pass.
  if (!put && r.decision == "missing") {
    if (head != false) return invalid();
    return Ok<CoreError>();
  }
  if (head != true) return invalid();
  BW_TRY_STATUS(check_head(r));
  if (!put) return Ok<CoreError>();
  return check_put_successor(r, pending);
}

CoreResult<PutPayload> pending_put_payload(const PendingEconomics& pending) {
  if (pending_economics_operation(pending) != kEconomicsPutOperation) {
    return Err{core_error::Invalid};
  }
  const Json* payload = find_member(pending.request, "payload");
  if (payload == nullptr) return Err{core_error::Invalid};
  auto read = read_put_payload(*payload);
  if (!read) return Err{core_error::Invalid};
  return std::move(*read);
}

}  // namespace bw
