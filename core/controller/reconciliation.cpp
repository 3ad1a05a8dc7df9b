/*
 * Builds the signed request that asks about a saved mutation, and decides whether a reply settles
 * it. Signing decodes the saved record, tries the size, draws an id, signs the canonical value and
 * writes the body. Reading a reply goes the other way: signature first, then the binding to the
 * reconcile request, then the binding to the saved mutation. Both directions decode the saved
 * record again instead of keeping the decoded form, so the record itself stays the one source of
 * what was originally asked.
 */
#include "core/controller/reconciliation.h"

#include "core/controller/controller_shared.h"
#include "core/json/compact_writer.h"
#include "core/controller/controller_reply.h"
#include "core/controller/reply_signature.h"
#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"
#include "core/util/hex.h"

namespace bw {

namespace {

// Gives the members that are signed, so it has no `signature`. write_reconcile sends the same
// members from its own list; a member changed in one must be changed in the other, or the
// signature will no longer cover what is sent.
Json reconcile_value(const InstallationSigner& signer, std::string_view request_id,
                     std::uint64_t issued_at, const Original& original) {
  Json value = Json::object();
  value["schema_version"] = kControllerSchemaVersion;
  value["session_id"] = signer.session_id();
  value["activation_epoch"] = signer.activation_epoch();
  value["operation"] = std::string(kReconcileOperation);
  value["request_id"] = std::string(request_id);
  value["issued_at"] = issued_at;
  value["payload"] = Json{{"original", original_to_value(original)}};
  return value;
}

// Writes the body in a fixed member order. It serves twice in sign_reconcile_request, once with
// filler texts to measure the size and once with the real id and signature.
ControllerResult<SecretText> write_reconcile(const InstallationSigner& signer,
                                             std::string_view request_id, std::uint64_t issued_at,
                                             const Original& original,
                                             std::string_view signature) {
  CompactWriter w;
  w.begin_object()
      .key("schema_version").u64(kControllerSchemaVersion)
      .key("session_id").text(signer.session_id())
      .key("activation_epoch").u64(signer.activation_epoch())
      .key("operation").text(kReconcileOperation)
      .key("request_id").text(request_id)
      .key("issued_at").u64(issued_at)
      .key("payload").begin_object().key("original");
  // The quoted request becomes the value of the "original" key just opened. The first end_object
  // after it closes `payload`, so the new signature lands in the outer object, apart from the one
  // quoted inside `original`.
  write_original_member(w, original, PayloadOrder::Quoted);
  w.end_object().key("signature").text(signature).end_object();
  auto text = w.take();
  if (!text) return Err{ControllerFailure::Malformed};
  return std::move(*text);
}

}  // namespace

ControllerResult<PreparedReconcile> sign_reconcile_request(const InstallationSigner& signer,
                                                           std::uint64_t issued_at,
                                                           SavedMutation saved,
                                                           RandomSource& random) {
  // A record that cannot be reconciled is refused before anything is drawn.
  BW_TRY(auto original, decode_saved_controller_request(saved));
  {
    // Fixed-length stand-ins for the drawn id and the signature give the final size.
    BW_TRY(auto sized, write_reconcile(signer, std::string(kControllerRequestIdLength, 'A'), issued_at,
                                       original, std::string(kSignatureTextLength, 'A')));
    // Exactly 8,192 bytes still passes; 8,193 is Malformed, with nothing yet taken from the random
    // source.
    if (sized.size() > kMaxReconcileBytes) return Err{ControllerFailure::Malformed};
  }

  BW_TRY(auto request_id, draw_controller_request_id(random));

  // The signature covers the canonical form and not the sent text, so the member order chosen in
  // write_reconcile has no effect on it.
  auto message = canonical_json_bytes(reconcile_value(signer, request_id, issued_at, original));
  if (!message) return Err{ControllerFailure::Malformed};
  const std::string signature = encode_signature_text(signer.sign(*message));

  BW_TRY(auto body, write_reconcile(signer, request_id, issued_at, original, signature));
  if (body.size() > kMaxReconcileBytes) return Err{ControllerFailure::Malformed};

  PreparedReconcile prepared;
  prepared.body = std::move(body);
  // Moved only after the last use of `original`, which was decoded from this record.
  prepared.saved = std::move(saved);
  prepared.installation_id = signer.installation_hash();
  prepared.session_id = signer.session_id();
  prepared.request_id = std::move(request_id);
  prepared.activation_epoch = signer.activation_epoch();
  prepared.issued_at = issued_at;
  return prepared;
}

ControllerResult<std::string> saved_request_digest(const SavedMutation& saved) {
  BW_TRY(auto original, decode_saved_controller_request(saved));
  auto digest = json_value_digest(original_to_value(original));
  if (!digest) return Err{ControllerFailure::Malformed};
  return std::move(digest).value();
}

ControllerStatus verify_reconciliation_reply(const ReconciliationReply& r,
                                             const SavedMutation& saved, std::string_view issuer) {
  BW_TRY(auto read, decode_saved_controller_request(saved));
  const Original& original = read;
  const auto mismatch = Err{ControllerFailure::Mismatch};

  // Here the original_* members are held against the saved request. The reply's own session, epoch
  // and request id belong to the reconcile request and are compared in read_reconciliation_reply.
  if (!has_controller_reply_texts(r, kReconciliationReplyTyp, kReconciliationReplyPurpose,
                                  issuer) ||
      r.account_id != saved.account_id || r.grant_id != saved.grant_id ||
      r.original_session_id != original.session_id ||
      r.original_activation_epoch != original.activation_epoch ||
      r.original_request_id != original.request_id ||
      r.original_operation != original.operation) {
    return mismatch;
  }
  // The digest also ties the reply to parts of the saved request that have no comparison of their
  // own here, such as its signature.
  BW_TRY(auto digest, saved_request_digest(saved));
  if (r.original_digest != digest) return mismatch;
  if (r.provider != original.payload.provider || r.rig_id != original.payload.rig_id ||
      r.expected_generation != original.payload.expected_generation) {
    return mismatch;
  }
  if (!has_controller_reply_lifetime(r.issued_at, r.expires_at)) return mismatch;
  // A committed reply must carry a digest of 64 lowercase hex digits, and a closed one must carry
  // none. So Committed without a digest, Committed with 63 digits and NotCommittedClosed with any
  // digest are all a Mismatch.
  const bool status_fits = r.status == ReconciliationStatus::Committed
                               ? r.result_digest.has_value() && is_lower_hex(*r.result_digest, 64)
                               : !r.result_digest.has_value();
  if (!status_fits) return mismatch;
  return Ok<ControllerFailure>();
}

ControllerResult<ReconciliationReply> read_reconciliation_reply(const PreparedReconcile& request,
                                                                std::string_view body,
                                                                const TrustedKeySet& keys,
                                                                std::string_view issuer,
                                                                std::uint64_t now) {
  BW_TRY(auto read, read_signed_controller_reply<ReconciliationReply>(
      body, kMaxReconcileBytes, decode_reconciliation_reply, reconciliation_reply_to_value, keys));
  const ReconciliationReply& r = read;
  // These are the ids of the reconcile request, whose session may differ from the one that made
  // the saved request. Without this check, a reply to another reconcile request for the same
  // mutation could be taken for this one.
  if (!names_controller_request(r, request.installation_id, request.session_id,
                                request.activation_epoch, request.request_id) ||
      !is_current_controller_reply(r.issued_at, r.expires_at, request.issued_at, now)) {
    return Err{ControllerFailure::Mismatch};
  }
  BW_TRY_STATUS(verify_reconciliation_reply(r, request.saved, issuer));
  return read;
}

}  // namespace bw
