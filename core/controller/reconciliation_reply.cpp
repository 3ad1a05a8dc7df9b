/*
 * Converts a reconciliation reply between its JSON text, its struct and the value tree used for
 * signing. Decoding parses the text, sorts the members into numbered slots by the rule table, then
 * fills the struct from those slots. The value tree and the compact text are each built from the
 * struct, so all three must agree on the names and on how an absent `result_digest` is shown.
 * Nothing here judges whether the values are acceptable; that is left to the callers.
 */
#include "core/controller/reconciliation_reply.h"

#include <array>

#include "core/json/record_reader.h"
#include "core/json/compact_writer.h"
#include "core/controller/controller_reply.h"
#include "core/json/strict_json.h"

namespace bw {

namespace {

// The position in this table is the slot number used in decode_reconciliation_reply, and also the
// order of the array form. Inserting or moving an entry shifts the numbers there: `status` is 20
// and `issued_at` is 22, for example. The `true` marks the one member that may be missing.
constexpr std::array<MemberRule, 26> kReconciliationReplyRules{{
    {"typ"},
    {"schema_version"},
    {"issuer"},
    {"audience"},
    {"product_id"},
    {"purpose"},
    {"installation_id"},
    {"session_id"},
    {"activation_epoch"},
    {"request_id"},
    {"account_id"},
    {"grant_id"},
    {"original_session_id"},
    {"original_activation_epoch"},
    {"original_request_id"},
    {"original_operation"},
    {"original_digest"},
    {"provider"},
    {"rig_id"},
    {"expected_generation"},
    {"status"},
    {"result_digest", true},
    {"issued_at"},
    {"expires_at"},
    {"signing_key_id"},
    {"signature"},
}};

// Gives no value for an absent member, for a form read_enum_text refuses and for an unknown text,
// so the caller needs a single test for all three.
std::optional<ReconciliationStatus> read_status(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto text = read_enum_text(*value);
  if (!text) return std::nullopt;
  if (*text == "committed") return ReconciliationStatus::Committed;
  if (*text == "not_committed_closed") return ReconciliationStatus::NotCommittedClosed;
  return std::nullopt;
}

}  // namespace

// Every value except Committed gives the closed text, so a new status would need its own branch
// here and in read_status.
std::string_view reconciliation_status_text(ReconciliationStatus status) {
  return status == ReconciliationStatus::Committed ? "committed" : "not_committed_closed";
}

ControllerResult<ReconciliationReply> decode_reconciliation_reply(std::string_view body) {
  auto value = parse_strict_json(body);
  if (!value) return Err{ControllerFailure::Malformed};
  auto members =
      read_record_members(*value, kReconciliationReplyRules, kReconciliationReplyRules.size());
  if (!members) return Err{ControllerFailure::Malformed};
  const auto& m = *members;
  ReconciliationReply r;
  // Both enumerated members are read into optionals before the chain below, which tests them; they
  // are dereferenced only after it has passed.
  auto operation = m[15] ? read_lease_operation(*m[15]) : std::nullopt;
  auto status = read_status(m[20]);
  // Slots 0 to 9 and 22 to 25 are the envelope shared with other controller replies, and 22 tells
  // the helper where its second part starts. The chain stops at the first failure, and the partly
  // filled reply is then dropped.
  const bool read =
      take_controller_reply_envelope(m, 22, r) && take_text(m[10], r.account_id) &&
      take_text(m[11], r.grant_id) && take_text(m[12], r.original_session_id) &&
      take_u64(m[13], r.original_activation_epoch) && take_text(m[14], r.original_request_id) &&
      operation && take_text(m[16], r.original_digest) && take_text(m[17], r.provider) &&
      take_text(m[18], r.rig_id) && take_u64(m[19], r.expected_generation) && status;
  if (!read) return Err{ControllerFailure::Malformed};
  // An empty slot leaves result_digest without a value. A value that is there but is not readable
  // as text refuses the whole reply, so a bad digest is not mistaken for none.
  if (m[21] != nullptr) {
    auto digest = read_text(m[21]);
    if (!digest) return Err{ControllerFailure::Malformed};
    r.result_digest = std::move(*digest);
  }
  r.original_operation = *operation;
  r.status = *status;
  return r;
}

Json reconciliation_reply_to_value(const ReconciliationReply& r) {
  Json v = Json::object();
  controller_reply_envelope_to_value(v, r);
  v["account_id"] = r.account_id;
  v["grant_id"] = r.grant_id;
  v["original_session_id"] = r.original_session_id;
  v["original_activation_epoch"] = r.original_activation_epoch;
  v["original_request_id"] = r.original_request_id;
  serialize_lease_operation_field(v, "original_operation", r.original_operation);
  v["original_digest"] = r.original_digest;
  v["provider"] = r.provider;
  v["rig_id"] = r.rig_id;
  v["expected_generation"] = r.expected_generation;
  v["status"] = std::string(reconciliation_status_text(r.status));
  // Written as null and not left out, so a reply that omitted the member and one that sent null
  // give the same tree, and with it the same signed bytes.
  v["result_digest"] = r.result_digest ? Json(*r.result_digest) : Json(nullptr);
  return v;
}

// The order is spelled out by hand and has to follow kReconciliationReplyRules.
ControllerResult<std::string> encode_reconciliation_reply(const ReconciliationReply& r) {
  CompactWriter w;
  w.begin_object()
      .key("typ").text(r.typ)
      .key("schema_version").u64(r.schema_version)
      .key("issuer").text(r.issuer)
      .key("audience").text(r.audience)
      .key("product_id").text(r.product_id)
      .key("purpose").text(r.purpose)
      .key("installation_id").text(r.installation_id)
      .key("session_id").text(r.session_id)
      .key("activation_epoch").u64(r.activation_epoch)
      .key("request_id").text(r.request_id)
      .key("account_id").text(r.account_id)
      .key("grant_id").text(r.grant_id)
      .key("original_session_id").text(r.original_session_id)
      .key("original_activation_epoch").u64(r.original_activation_epoch)
      .key("original_request_id").text(r.original_request_id)
      .key("original_operation").text(lease_operation_text(r.original_operation))
      .key("original_digest").text(r.original_digest)
      .key("provider").text(r.provider)
      .key("rig_id").text(r.rig_id)
      .key("expected_generation").u64(r.expected_generation)
      .key("status").text(reconciliation_status_text(r.status))
      .key("result_digest");
  // The key is already written, so one of the two branches must supply its value before the next
  // key.
  if (r.result_digest) {
    w.text(*r.result_digest);
  } else {
    w.null();
  }
  w.key("issued_at").u64(r.issued_at)
      .key("expires_at").u64(r.expires_at)
      .key("signing_key_id").text(r.signing_key_id)
      .key("signature").text(r.signature)
      .end_object();
  // The calls above are not checked one by one; a failure to write shows up here, when the text is
  // taken.
  auto text = w.take();
  if (!text) return Err{ControllerFailure::Malformed};
  return to_plain_string(*text);
}

}  // namespace bw
