/*
 * Builds, signs and writes the request that asks for a first account session. The builder fills a
 * record, turns it into a value tree, signs the canonical bytes of that tree and puts the
 * signature back into the record; the writer then renders the finished record as compact text. The
 * tree and the writer each name the eight members on their own, so a change to one has to be made
 * in the other.
 */
#include "core/checkin/session_start_request.h"

#include "core/controller/controller_shared.h"
#include "core/json/canonical_json.h"
#include "core/json/compact_writer.h"
#include "core/protocol/request_id.h"
#include "core/protocol/signature_text.h"
#include "core/util/base64.h"

namespace bw {

Json session_start_request_to_value(const SessionStartRequest& r) {
  Json v = Json::object();
  v["schema_version"] = r.schema_version;
  v["typ"] = r.typ;
  v["installation_id"] = r.installation_id;
  v["public_key_b64"] = r.public_key_b64;
  v["startup_nonce"] = r.startup_nonce;
  v["request_id"] = r.request_id;
  v["issued_at"] = r.issued_at;
  v["signature"] = r.signature;
  return v;
}

Result<std::string, CheckinWriteFailure> write_session_start_request(const SessionStartRequest& r) {
  CompactWriter w;
  w.begin_object()
      .key("schema_version").u64(r.schema_version)
      .key("typ").text(r.typ)
      .key("installation_id").text(r.installation_id)
      .key("public_key_b64").text(r.public_key_b64)
      .key("startup_nonce").text(r.startup_nonce)
      .key("request_id").text(r.request_id)
      .key("issued_at").u64(r.issued_at)
      .key("signature").text(r.signature)
      .end_object();
  auto text = w.take();
  if (!text) return Err{CheckinWriteFailure::WriterFailed};
  // The limit is on the finished text, quotes and escapes included: 4,096 bytes pass and 4,097 are
  // refused.
  if (text->size() > kMaxSessionStartRequestBytes) return Err{CheckinWriteFailure::TooLarge};
  return std::string(text->view());
}

CheckinResult<SessionStartRequest> build_session_start_request(const Ed25519KeyPair& key, std::uint64_t now,
                                                               RandomSource& random) {
  if (now == 0 || now > kMaxSignedU64) return Err{CheckinFailure::Mismatch};
  SessionStartRequest request;
  request.typ = std::string(kSessionStartRequestTyp);
  request.installation_id = installation_hash_of(key.public_key());
  request.public_key_b64 = base64_encode(key.public_key());
  request.issued_at = now;
  // The start-up nonce has exactly the form of a request id: 24 fresh bytes.
  auto nonce = draw_request_id(random);
  if (!nonce) return Err{CheckinFailure::NoEntropy};
  request.startup_nonce = std::move(*nonce);
  auto id = draw_request_id(random);
  if (!id) return Err{CheckinFailure::NoEntropy};
  request.request_id = std::move(*id);
  // Signing comes last because the signature covers the other members: a nonce, id or time changed
  // after this point would no longer match it.
  auto message = canonical_signing_bytes(session_start_request_to_value(request));
  if (!message) return Err{CheckinFailure::Malformed};
  request.signature = encode_signature_text(key.sign(*message));
  return request;
}

}  // namespace bw
