/*
 * Converts, stores, reloads and checks a signed economics request kept together with the bytes to
 * post. `verify_pending_economics` is the centre: decoding ends with it and the sendable test
 * repeats it, so neither accepts a record that fails it. It ties the parts to each other, from
 * binding and signatures to the posted bytes, the intent digest and finally the request's own
 * fields. The accessors read from the record without verifying it, so their callers should hold
 * one that came through decoding or was checked.
 */
#include "core/economics/pending_economics.h"

#include <array>
#include <limits>
#include <utility>

#include "core/json/record_reader.h"
#include "core/economics/economics_payloads.h"
#include "core/economics/economics_request.h"
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/json_members.h"
#include "core/protocol/value_formats.h"
#include "core/util/base64.h"
#include "core/util/hex.h"
#include "core/util/saturating.h"
#include "core/util/sha.h"

namespace bw {
namespace {

using json_members::member_or_null;
using json_members::text_or_empty;

// The positions matter: `decode_pending_economics` picks the members as `m[0]` to `m[4]` in this
// order, so a reordered rule must be followed there.
constexpr std::array<MemberRule, 5> kRecordRules{{
    {"binding"},
    {"request"},
    {"request_bytes"},
    {"request_intent"},
    {"signature"},
}};

// Same members and values, member order aside: equal canonical bytes.
bool same_value(const Json& a, const Json& b) {
  // A side that cannot be written canonically makes the answer false, so a failure never counts as
  // a match.
  auto left = canonical_json_bytes(a);
  auto right = canonical_json_bytes(b);
  return left.ok() && right.ok() && *left == *right;
}

// Every payload repeats these four facts, and they must agree with the binding the record was
// sealed with. One differing value, such as generation 4 against 5, refuses the request.
bool payload_names_binding(std::string_view provider, std::string_view rig_id,
                           std::string_view proof_id, std::uint64_t generation,
                           const EconomicsBinding& binding) {
  return provider == binding.provider && rig_id == binding.rig_id &&
         proof_id == binding.proof_id && generation == binding.generation;
}

// The envelope and payload rules of a request whose signatures verified.
bool check_request_rules(const PendingEconomics& record) {
  auto request = read_economics_request(record.request);
  if (!request) return false;
  const EconomicsBinding& b = record.binding;
  // The session and epoch in the envelope must be the binding's own, or a request signed in one
  // session could be filed under another.
  if (request->schema_version != kEconomicsSchemaVersion || request->session_id != b.session_id ||
      request->activation_epoch != b.activation_epoch || !is_opaque_id(request->request_id)) {
    return false;
  }
  if (request->operation == kEconomicsGetOperation) {
    auto payload = read_get_payload(request->payload);
    return payload && payload_names_binding(payload->provider, payload->rig_id,
                                            payload->proof_id, payload->expected_generation, b);
  }
  if (request->operation == kEconomicsPutOperation) {
    auto payload = read_put_payload(request->payload);
    if (!payload || !payload_names_binding(payload->provider, payload->rig_id, payload->proof_id,
                                           payload->expected_generation, b)) {
      return false;
    }
    const auto& reference = payload->expected_economics_reference;
    // Reference and revision go together: expected revision 0 means there is nothing to replace
    // and takes no reference, while revision 3 needs one. Either without the other is refused.
    if (reference.has_value() != (payload->expected_revision != 0)) return false;
    return !reference || is_digest_text(*reference);
  }
  // An operation that is neither get nor put is refused, so a new one needs its own branch above
  // before its records can verify.
  return false;
}

}  // namespace

// The request is compared by canonical bytes, so member order does not count; the texts,
// `request_bytes` among them, must match exactly.
bool operator==(const PendingEconomics& a, const PendingEconomics& b) {
  return a.binding == b.binding && same_value(a.request, b.request) &&
         a.request_bytes == b.request_bytes && a.request_intent == b.request_intent &&
         a.signature == b.signature;
}

// ---- Value forms ----

CoreResult<Json> pending_economics_to_value(const PendingEconomics& record) {
  // The seal is checked over this value, so adding, dropping or renaming a member here makes
  // records sealed earlier fail to verify. Exceptions from building the JSON become an error
  // result.
  try {
    Json value = Json::object();
    value["binding"] = economics_binding_to_value(record.binding);
    value["request"] = record.request;
    value["request_bytes"] = record.request_bytes;
    value["request_intent"] = record.request_intent;
    value["signature"] = record.signature;
    return value;
  } catch (const std::exception&) {
    return Err{core_error::Encoding};
  }
}

// A failed conversion is reported as `Unencodable` here, not as the `Encoding` that
// `pending_economics_to_value` itself returns.
CoreResult<std::string> pending_economics_signing_bytes(const PendingEconomics& record) {
  auto value = pending_economics_to_value(record);
  if (!value.ok()) return Err{core_error::Unencodable};
  BW_TRY_AS(core_error_of, auto bytes, canonical_signing_bytes(*value));
  return bytes;
}

// ---- Stored form ----

CoreResult<std::string> encode_pending_economics(const PendingEconomics& record) {
  // Declared outside the `try` because the size check and the return come after it.
  std::string out;
  try {
    // The parts are written one by one and joined by hand, which fixes the order of the top-level
    // members. All are checked before the first is appended.
    auto binding = write_economics_binding_json(record.binding);
    auto request = compact_json(record.request);
    auto request_bytes = compact_json(Json(record.request_bytes));
    auto intent = compact_json(Json(record.request_intent));
    auto signature = compact_json(Json(record.signature));
    if (!binding || !request.ok() || !request_bytes.ok() || !intent.ok() || !signature.ok()) {
      return Err{core_error::Encoding};
    }
    // The 256 covers what is not counted: 71 characters of names and punctuation, 66 for the
    // quoted digest and 88 for the quoted signature, 225 in all. It is only a reservation; longer
    // texts still fit.
    out.reserve(binding->size() + request->size() + request_bytes->size() + 256);
    out += "{\"binding\":";
    out += *binding;
    out += ",\"request\":";
    out += *request;
    out += ",\"request_bytes\":";
    out += *request_bytes;
    out += ",\"request_intent\":";
    out += *intent;
    out += ",\"signature\":";
    out += *signature;
    out += '}';
  } catch (const std::exception&) {
    return Err{core_error::Encoding};
  }
  // Measured on the finished text, so the base64url growth of the request bytes counts: 48,000
  // bytes become 64,000 characters before the rest is added.
  if (out.size() > kMaxEconomicsBytes) return Err{core_error::TooLarge};
  return out;
}

CoreResult<PendingEconomics> decode_pending_economics(std::string_view bytes,
                                                     const Ed25519PublicKey& installation_key) {
  if (bytes.size() > kMaxEconomicsBytes) return Err{core_error::TooLarge};
  auto tree = parse_strict_json(bytes);
  if (!tree) return Err{core_error::Encoding};
  auto members = read_record_members(*tree, kRecordRules, kRecordRules.size());
  if (!members) return Err{core_error::Encoding};
  const auto& m = *members;
  PendingEconomics record;
  // A null entry in `m` stands for an absent member and has to be tested before it is
  // dereferenced.
  auto binding = m[0] != nullptr ? read_economics_binding(*m[0]) : std::nullopt;
  if (!binding || m[1] == nullptr || !take_text(m[2], record.request_bytes) ||
      !take_text(m[3], record.request_intent) || !take_text(m[4], record.signature)) {
    return Err{core_error::Encoding};
  }
  record.binding = std::move(*binding);
  // Any JSON value is accepted as the request at this point; its form is judged by the
  // verification that follows.
  record.request = *m[1];
  // Must stay ahead of the return, since this is the only check of signatures and rules on the way
  // in from storage.
  BW_TRY_STATUS(verify_pending_economics(record, installation_key));
  return record;
}

// ---- Checks ----

CoreStatus verify_pending_economics(const PendingEconomics& record,
                                    const Ed25519PublicKey& installation_key) {
  // Whatever the binding's own validation reports, the caller sees `Invalid`.
  if (auto valid = validate_economics_binding(record.binding); !valid.ok()) {
    return Err{core_error::Invalid};
  }
  if (!is_digest_text(record.request_intent)) return Err{core_error::Invalid};
  auto value = pending_economics_to_value(record);
  if (!value.ok()) return Err{core_error::Encoding};
  // Two signatures under the same installation key: the outer seal over the record, then the one
  // the request carries itself. The first shows the parts belong together, the second that the
  // request can stand alone once posted.
  BW_TRY_STATUS(verify_json_signature(*value, installation_key));
  BW_TRY_STATUS(verify_json_signature(record.request, installation_key));
  auto decoded = base64url_decode(record.request_bytes);
  if (!decoded) return Err{core_error::Encoding};
  // The stored-form limit does not reach records built in memory, so the decoded bytes get their
  // own bound before they are parsed.
  if (decoded->size() > kMaxEconomicsBytes) return Err{core_error::Invalid};
  auto parsed = parse_strict_json(
      std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  if (!parsed) return Err{core_error::Encoding};
  // Compares values, not bytes: the posted text may order its members differently from `request`,
  // but must say the same.
  if (!same_value(*parsed, record.request)) return Err{core_error::Invalid};
  // The digest is computed again from the request, its signature included, and must equal the
  // stored text.
  auto intent = json_value_digest(record.request);
  if (!intent.ok()) return Err{core_error::Encoding};
  if (*intent != record.request_intent) return Err{core_error::Invalid};
  if (!check_request_rules(record)) return Err{core_error::Invalid};
  return Ok<CoreError>();
}

// The session, epoch and time comparisons come first, so a stale record is turned away before any
// signature is checked.
bool is_pending_economics_sendable(const PendingEconomics& record,
                                   const InstallationSigner& client, std::uint64_t now) {
  if (record.binding.session_id != client.session_id() ||
      record.binding.activation_epoch != client.activation_epoch()) {
    return false;
  }
  auto issued_at = u64_member(record.request, "issued_at");
  if (!issued_at) return false;
  // Guards the unsigned subtraction. At now = 100 the accepted range is 40 to 105; at now = 30 it
  // starts at 0, where a plain subtraction would wrap to a huge number and refuse everything.
  const std::uint64_t earliest = now >= 60 ? now - 60 : 0;
  if (*issued_at < earliest || *issued_at > saturating_add(now, std::uint64_t{5})) return false;
  // Uses the client's current key, so a record sealed under a different installation key is not
  // sent.
  return verify_pending_economics(record, client.public_key()).ok();
}

// ---- Accessors ----

std::string_view pending_economics_request_id(const PendingEconomics& record) {
  return text_or_empty(record.request, "request_id");
}

std::string_view pending_economics_operation(const PendingEconomics& record) {
  return text_or_empty(record.request, "operation");
}

// Only decodes; it does not compare the bytes with `request`, which is the work of
// `verify_pending_economics`.
CoreResult<std::vector<std::uint8_t>> pending_economics_request_bytes(
    const PendingEconomics& record) {
  auto bytes = base64url_decode(record.request_bytes);
  if (!bytes) return Err{core_error::Encoding};
  return std::move(*bytes);
}

// Reads the document afresh from the request's JSON on each call and returns a copy, unlike the
// two views above. An empty result does not tell a get from a put whose document fails to read.
std::optional<OwnerEconomicsWire> pending_owner_economics(const PendingEconomics& record) {
  if (pending_economics_operation(record) != kEconomicsPutOperation) return std::nullopt;
  const Json* economics = find_member(member_or_null(record.request, "payload"), "economics");
  if (economics == nullptr) return std::nullopt;
  auto document = decode_owner_economics(*economics);
  if (!document.ok()) return std::nullopt;
  return std::move(document).value();
}

}  // namespace bw
