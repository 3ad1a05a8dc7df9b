// Reading a stored Pending with full verification, through the decode memo.

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/listing_update/stage_request_checker.h"
#include "core/pricing/pending.h"
#include "core/pricing/pending_memo.h"
#include "core/pricing/request_payloads.h"
#include "core/protocol/binding_checks.h"
#include "core/protocol/value_formats.h"
#include "core/protocol/value_signature.h"

namespace bw {
namespace {

// Accepts two exact shapes that differ only in `protocol`: nine members with it, eight without. A
// request lacking `protocol` passes here, and check_request_rules compares its value only when the
// member is present.
bool has_envelope_members(const Json& request) {
  return has_exact_members(request, {"schema_version", "protocol", "session_id",
                                     "activation_epoch", "operation", "request_id", "issued_at",
                                     "payload", "signature"}) ||
         has_exact_members(request, {"schema_version", "session_id", "activation_epoch",
                                     "operation", "request_id", "issued_at", "payload",
                                     "signature"});
}

bool check_pricing_request(const Pending& record) {
  const std::string_view operation = pending_operation(record);
  const Json* payload = find_member(record.request, "payload");
  if (payload == nullptr || !is_valid_pricing_request_payload(operation, *payload)) return false;
  // A permit must also satisfy the permit rule on its expectation. The flag is true here but false
  // in sign_pricing_request, so signing and decoding do not run this check in the same mode.
  if (operation == "pricing_permit" && !is_valid_permit_expectation(record.expected, true)) {
    return false;
  }
  return true;
}

// Listing-update stage requests are judged by the stage request checker,
// against the record's own expectation and binding.
bool check_listing_update_request(const Pending& record) {
  const Json* payload = find_member(record.request, "payload");
  return payload != nullptr && check_listing_stage_request(pending_operation(record), *payload,
                                                           record.expected, record.binding);
}

// The rules of the held request once both signatures verified.
bool check_request_rules(const Pending& record) {
  const Json& request = record.request;
  // Session and epoch stand both in the request and in the record's binding. Valid signatures do
  // not prove that the two copies agree, so each is compared.
  const std::string* session_id = text_member(request, "session_id");
  if (session_id == nullptr || *session_id != record.binding.session_id) return false;
  auto epoch = u64_member(request, "activation_epoch");
  if (!epoch || *epoch != record.binding.activation_epoch) return false;
  auto schema_version = u64_member(request, "schema_version");
  if (!schema_version || *schema_version != 2) return false;
  if (!is_opaque_id(pending_request_id(record))) return false;
  if (!record.expected.is_object()) return false;
  if (!has_envelope_members(request)) return false;
  if (const Json* protocol = find_member(request, "protocol")) {
    // The type test must come first, because get_ref needs a value that really holds a string.
    if (!protocol->is_string() ||
        protocol->get_ref<const std::string&>() != pending_expected_protocol(record)) {
      return false;
    }
  }
  return is_listing_update_pending(record) ? check_listing_update_request(record)
                                           : check_pricing_request(record);
}

}  // namespace

PricingResult<Pending> decode_pending_pricing_record(std::string_view text,
                                                     const Ed25519PublicKey& installation_key,
                                                     PendingDecodeMemo& memo) {
  // Refused before hashing, so an oversized text costs neither a SHA-512 nor a parse. A text of
  // exactly kMaxPendingTextBytes still passes.
  if (text.size() > kMaxPendingTextBytes) return Err{PricingFailure::TooLarge};
  const PendingMemoKey key = pending_memo_key(installation_key, text);
  // The memo holds keys, not records, so a hit still parses the text and skips only the checks
  // below. A changed byte or another installation key gives a different memo key and takes the
  // full path.
  if (memo.contains(key)) return read_pending_text(text);

  memo.count_full_decode();
  auto record = read_pending_text(text);
  if (!record.ok()) return record;
  if (!is_valid_pricing_binding(record->binding)) return Err{PricingFailure::Mismatch};
  // The outer signature is checked over the value form rebuilt from the typed record, not over the
  // raw text.
  auto value = pending_to_value(*record);
  if (!value.ok()) return Err{PricingFailure::Malformed};
  if (auto verified = verify_value_signature(*value, installation_key); !verified.ok()) {
    return Err{verified.error()};
  }
  // The request carries a signature of its own inside the signed record; both must verify under
  // the same installation key.
  if (auto verified = verify_value_signature(record->request, installation_key); !verified.ok()) {
    return Err{verified.error()};
  }
  if (!check_request_rules(*record)) return Err{PricingFailure::Mismatch};
  // Reached only when every check above passed. Recording earlier would let a later read of a
  // refused text skip the checks.
  memo.record(key);
  return record;
}

PricingResult<Pending> decode_pending_pricing_record(std::string_view text,
                                                     const Ed25519PublicKey& installation_key) {
  return decode_pending_pricing_record(text, installation_key, process_pending_decode_memo());
}

}  // namespace bw
