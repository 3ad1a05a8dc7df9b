/*
 * Judges the request held in a stored record in two separate passes, each answering true or false
 * and changing nothing. The envelope pass compares the request with the record's own binding,
 * expectation and protocol; the pricing pass hands the payload to the rules of the record's
 * operation. Neither pass calls the other, so a caller that relies on both sets of rules has to
 * run both.
 */
#include "core/pricing/stored_request_rules.h"

#include <string>
#include <string_view>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/pricing/request_payloads.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

// The two lists differ only in protocol, so a nine-member request whose extra name is anything
// else fails both.
bool has_envelope_members(const Json& request) {
  return has_exact_members(request, {"schema_version", "protocol", "session_id",
                                     "activation_epoch", "operation", "request_id", "issued_at",
                                     "payload", "signature"}) ||
         has_exact_members(request, {"schema_version", "session_id", "activation_epoch",
                                     "operation", "request_id", "issued_at", "payload",
                                     "signature"});
}

}  // namespace

bool check_stored_envelope(const Pending& record) {
  const Json& request = record.request;
  const std::string* session_id = text_member(request, "session_id");
  if (session_id == nullptr || *session_id != record.binding.session_id) return false;
  auto epoch = u64_member(request, "activation_epoch");
  if (!epoch || *epoch != record.binding.activation_epoch) return false;
  auto schema_version = u64_member(request, "schema_version");
  if (!schema_version || *schema_version != 2) return false;
  if (!is_opaque_id(pending_request_id(record))) return false;
  if (!record.expected.is_object()) return false;
  if (!has_envelope_members(request)) return false;
  // Absence is fine because the eight-member envelope has no protocol. The kind test comes first,
  // since get_ref cannot give a string reference to a value of another kind.
  if (const Json* protocol = find_member(request, "protocol")) {
    if (!protocol->is_string() ||
        protocol->get_ref<const std::string&>() != pending_expected_protocol(record)) {
      return false;
    }
  }
  return true;
}

bool check_stored_pricing_request(const Pending& record) {
  const std::string_view operation = pending_operation(record);
  const Json* payload = find_member(record.request, "payload");
  if (payload == nullptr || !is_valid_pricing_request_payload(operation, *payload)) return false;
  // Only a permit has its expectation looked into here; for other operations the payload alone
  // decides.
  if (operation == "pricing_permit" && !is_valid_permit_expectation(record.expected, true)) {
    return false;
  }
  return true;
}

}  // namespace bw
