/*
 * Builds, stores and reads signed Pending records and decides whether they may be posted or
 * recover one another. Two signatures are involved: the request carries its own, and the record's
 * signature covers the whole value form with that request inside it. sign_pending_record fills a
 * record, signs it and proves that it can be stored. read_pending_text restores only the shape, so
 * a record that was read back still has to pass a freshness or recovery check, where signatures
 * are verified. Signatures and digests use canonical JSON, not the stored text, so member order in
 * the text does not affect them.
 */
#include "core/pricing/pending.h"

#include <array>
#include <limits>
#include <utility>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/json_members.h"
#include "core/pricing/binding_json.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_signature.h"
#include "core/util/saturating.h"
#include "core/util/sha.h"

namespace bw {
namespace {

constexpr std::array<std::string_view, 5> kRecoverOperations = {
    "pricing_recover", "pricing_claim_recover", "pricing_settlement_recover",
    "pricing_attempt_not_applied_recover", "pricing_observed_after_unknown_recover"};

using json_members::text_is;
using json_members::text_or_empty;

// The request's payload, or null when it has none.
const Json& request_payload(const Pending& record) {
  return json_members::member_or_null(record.request, "payload");
}

// Rebuilds the value form from the record's current fields, so a change to any signed field after
// signing makes this fail. A form that cannot be built counts as unverified.
bool verify_record_signature(const Pending& record, const InstallationSigner& signer) {
  auto value = pending_to_value(record);
  return value.ok() && verify_pending_signature(signer, *value);
}

// The recover payload's original_request_id and original_intent name `original`.
bool names_original_request(const Json& payload, const Pending& original) {
  if (!text_is(payload, "original_request_id", pending_request_id(original))) return false;
  auto digest = pending_request_digest(original);
  return text_is(payload, "original_intent", digest.ok() ? std::string_view(*digest) : "");
}

// Pairs each listing-update recover operation with the original operations it may recover, then
// compares the members that identify the original. A pricing_settlement_recover against a
// pricing_claim original fails, for example, because only pricing_settle is wanted. An operation
// that is not handled here returns false.
bool matches_listing_recovery(std::string_view operation, const Json& payload,
                              const Pending& original) {
  const std::string_view original_operation = pending_operation(original);
  const Json& original_payload = request_payload(original);
  if (operation == "pricing_recover") {
    if (original_operation != "pricing_permit" && original_operation != "pricing_challenge" &&
        original_operation != "pricing_recommend") {
      return false;
    }
    return names_original_request(payload, original);
  }
  if (operation == "pricing_claim_recover") {
    if (original_operation != "pricing_claim") return false;
    if (!member_equal(payload, original_payload, "execution_id")) return false;
    // The execution_id alone does not settle the match: the digest ties the recovery to the exact
    // content of the original claim request.
    auto digest = pending_request_digest(original);
    return digest.ok() && text_is(payload, "request_digest", *digest);
  }
  // The remaining three operations differ only in the original operation they want; execution_id
  // and claim_id identify the original, with no digest compared.
  std::string_view wanted;
  if (operation == "pricing_settlement_recover") {
    wanted = "pricing_settle";
  } else if (operation == "pricing_attempt_not_applied_recover") {
    wanted = "pricing_attempt_not_applied";
  } else if (operation == "pricing_observed_after_unknown_recover") {
    wanted = "pricing_observed_after_unknown";
  } else {
    return false;
  }
  return original_operation == wanted && member_equal(payload, original_payload, "execution_id") &&
         member_equal(payload, original_payload, "claim_id");
}

}  // namespace

// ---- Value and text forms ----

PricingResult<Json> pending_to_value(const Pending& record) {
  try {
    Json value = Json::object();
    value["binding"] = pricing_binding_to_value(record.binding);
    value["request"] = record.request;
    value["expected"] = record.expected;
    // Left out when there is none, so a stored text with a null listing_protocol and one without
    // the member lead to the same signed bytes.
    if (record.listing_protocol) value["listing_protocol"] = *record.listing_protocol;
    value["signature"] = record.signature;
    return value;
  } catch (const std::exception&) {
    return Err{PricingFailure::Malformed};
  }
}

Result<std::string, CanonicalFailure> pending_signing_bytes(const Pending& record) {
  auto value = pending_to_value(record);
  if (!value.ok()) return Err{CanonicalFailure::Unencodable};
  return canonical_signing_bytes(*value);
}

// Joining the pieces by hand keeps `request` ahead of `expected`; a tree that holds names in byte
// order would swap them.
PricingResult<std::string> write_pending_text(const Pending& record) {
  auto binding = write_pricing_binding_json(record.binding);
  auto request = compact_json(record.request);
  auto expected = compact_json(record.expected);
  auto signature = compact_json(Json(record.signature));
  if (!binding || !request.ok() || !expected.ok() || !signature.ok()) {
    return Err{PricingFailure::Malformed};
  }
  std::string out;
  // The fixed labels, the closing brace and a quoted 86-character signature take 136 bytes, so 160
  // covers a record without listing_protocol. It is only a reservation; the string can still grow.
  out.reserve(binding->size() + request->size() + expected->size() + 160);
  out += "{\"binding\":";
  out += *binding;
  out += ",\"request\":";
  out += *request;
  out += ",\"expected\":";
  out += *expected;
  if (record.listing_protocol) {
    auto protocol = compact_json(Json(*record.listing_protocol));
    if (!protocol.ok()) return Err{PricingFailure::Malformed};
    out += ",\"listing_protocol\":";
    out += *protocol;
  }
  out += ",\"signature\":";
  out += *signature;
  out += '}';
  return out;
}

PricingResult<Pending> read_pending_text(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree || !tree->is_object()) return Err{PricingFailure::Malformed};
  std::size_t known = 0;
  Pending out;

  const Json* binding = find_member(*tree, "binding");
  const Json* request = find_member(*tree, "request");
  const Json* expected = find_member(*tree, "expected");
  const Json* signature = find_member(*tree, "signature");
  const Json* protocol = find_member(*tree, "listing_protocol");
  if (binding == nullptr || request == nullptr || expected == nullptr || signature == nullptr) {
    return Err{PricingFailure::Malformed};
  }
  // Counts the recognized members for the size comparison below. A null listing_protocol is
  // counted too, though it leaves the field empty. Four required members plus one unknown name
  // give a size of 5 against 4 and are refused.
  known = 4;
  if (protocol != nullptr) {
    ++known;
    if (protocol->is_string()) {
      out.listing_protocol = protocol->get_ref<const std::string&>();
    } else if (!protocol->is_null()) {
      return Err{PricingFailure::Malformed};
    }
  }
  // Repeated members were refused by the reader, so any surplus is unknown.
  if (tree->size() != known) return Err{PricingFailure::Malformed};

  auto read_binding = read_pricing_binding(*binding);
  if (!read_binding || !signature->is_string()) return Err{PricingFailure::Malformed};
  out.binding = std::move(*read_binding);
  out.signature = signature->get_ref<const std::string&>();
  // Both names were found above, so indexing inserts nothing. The subtrees are moved out last
  // because the earlier pointers look into the same tree, which must not be read after this.
  auto& members = tree->get_ref<Json::object_t&>();
  out.request = std::move(members["request"]);
  out.expected = std::move(members["expected"]);
  return out;
}

PricingResult<std::string> encode_pending_pricing_record(const Pending& record) {
  BW_TRY(auto text, write_pending_text(record));
  if (text.size() > kMaxPendingTextBytes) return Err{PricingFailure::TooLarge};
  return text;
}

PricingResult<Pending> sign_pending_record(const InstallationSigner& signer, Binding binding,
                                           Json request, Json expected,
                                           std::optional<std::string> listing_protocol) {
  Pending record;
  record.binding = std::move(binding);
  record.request = std::move(request);
  record.expected = std::move(expected);
  record.listing_protocol = std::move(listing_protocol);
  // All other fields must be set by now, since the signature covers them. The signature is still
  // empty here, which is harmless because the signing bytes exclude it.
  auto bytes = pending_signing_bytes(record);
  if (!bytes.ok()) return Err{PricingFailure::Malformed};
  record.signature = encode_signature_text(signer.sign(*bytes));
  // Run only for its verdict; the text is discarded. It has to follow the signing so that the
  // signature counts toward the size limit.
  BW_TRY_STATUS(encode_pending_pricing_record(record));
  return record;
}

// ---- Accessors ----

std::string_view pending_request_id(const Pending& record) {
  return text_or_empty(record.request, "request_id");
}

std::string_view pending_operation(const Pending& record) {
  return text_or_empty(record.request, "operation");
}

std::optional<std::string_view> pending_request_protocol(const Pending& record) {
  const std::string* text = text_member(record.request, "protocol");
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::string_view> pending_permit_execution_id(const Pending& record) {
  if (pending_operation(record) != "pricing_permit") return std::nullopt;
  const std::string* text = text_member(request_payload(record), "execution_id");
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

bool is_listing_update_pending(const Pending& record) {
  // Any other text in listing_protocol gives false, and the record is then held to
  // kPricingProtocol.
  return record.listing_protocol && *record.listing_protocol == kListingUpdateProtocol;
}

std::string_view pending_expected_protocol(const Pending& record) {
  return is_listing_update_pending(record) ? kListingUpdateProtocol : kPricingProtocol;
}

bool is_recover_operation(std::string_view operation) {
  for (std::string_view recover : kRecoverOperations) {
    if (operation == recover) return true;
  }
  return false;
}

// Since the request's signature is excluded, signing the same request again does not change its
// digest.
PricingResult<std::string> pending_request_digest(const Pending& record) {
  auto bytes = canonical_signing_bytes(record.request);
  if (!bytes.ok()) return Err{PricingFailure::Malformed};
  return sha256_hex(*bytes);
}

// ---- Checks ----

bool verify_pending_signature(const InstallationSigner& signer, const Json& record_value) {
  return verify_value_signature(record_value, signer.public_key()).ok();
}

bool check_pending_freshness(const Pending& record, const InstallationSigner& signer,
                             std::uint64_t now) {
  // A recover request is signed under the session of the record it recovers.
  if (!is_recover_operation(pending_operation(record))) {
    if (record.binding.session_id != signer.session_id() ||
        record.binding.activation_epoch != signer.activation_epoch()) {
      return false;
    }
  }
  auto issued_at = u64_member(record.request, "issued_at");
  if (!issued_at) return false;
  // Accepts requests from 60 before `now` to 5 after it: at 1000, that is 940 to 1005. The clamp
  // keeps the unsigned subtraction from wrapping when `now` is below 60, and saturating_add does
  // the same for the upper end.
  const std::uint64_t earliest = now >= 60 ? now - 60 : 0;
  if (*issued_at < earliest || *issued_at > saturating_add(now, 5)) return false;
  if (!text_is(record.request, "protocol", pending_expected_protocol(record))) return false;
  // Verifies the record's signature, which covers the request and its embedded signature as data;
  // the request's own signature is not verified separately here.
  return verify_record_signature(record, signer);
}

bool check_pending_recovery(const Pending& recovery, const InstallationSigner& signer,
                            std::uint64_t now, const Pending& original) {
  const std::string_view operation = pending_operation(recovery);
  // An ordinary pricing record may only use pricing_recover; the other four operations need a
  // listing-update record.
  const bool recover = operation == "pricing_recover" ||
                       (is_listing_update_pending(recovery) && is_recover_operation(operation));
  if (!recover) return false;
  if (!matches_recovery_of(recovery, original)) return false;
  // The signer's current session is not consulted. The match above made both bindings equal, so
  // the request must name the session and epoch of the original record, even if the signer has
  // moved on since.
  if (!text_is(recovery.request, "session_id", recovery.binding.session_id)) return false;
  auto epoch = u64_member(recovery.request, "activation_epoch");
  if (!epoch || *epoch != recovery.binding.activation_epoch) return false;
  auto issued_at = u64_member(recovery.request, "issued_at");
  // There is an upper bound but no lower one, so a recovery does not go stale: at 1000, a request
  // issued at 10 passes and one issued at 1006 fails.
  if (!issued_at || *issued_at > saturating_add(now, 5)) return false;
  auto protocol = pending_request_protocol(recovery);
  if (!protocol || *protocol != pending_expected_protocol(recovery)) return false;
  // Unlike the freshness check, this verifies the request's own signature as well as the record's.
  if (!verify_value_signature(recovery.request, signer.public_key()).ok()) return false;
  return verify_record_signature(recovery, signer);
}

// Compares contents only and verifies no signature; check_pending_recovery adds that. Both records
// must belong to the same protocol and carry equal bindings before their payloads are compared.
bool matches_recovery_of(const Pending& recovery, const Pending& original) {
  if (is_listing_update_pending(recovery) != is_listing_update_pending(original)) return false;
  if (!(recovery.binding == original.binding)) return false;
  const std::string_view operation = pending_operation(recovery);
  const Json& payload = request_payload(recovery);
  if (is_listing_update_pending(recovery)) {
    return matches_listing_recovery(operation, payload, original);
  }
  if (operation != "pricing_recover" || !names_original_request(payload, original)) return false;
  // The embedded copy is optional, but when present it must equal the original's full value form,
  // signature included.
  const Json* original_pending = find_member(payload, "original_pending");
  if (original_pending == nullptr) return true;
  auto value = pending_to_value(original);
  return value.ok() && json_equal(*original_pending, *value);
}

}  // namespace bw
