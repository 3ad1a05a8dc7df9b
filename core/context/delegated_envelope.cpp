/*
 * Builds the two JSON texts of a delegated request by appending fixed fragments and the envelope's
 * views to a SecretText: one is the text to sign, the other the body that carries the signature.
 * Both run a caller's writer for the delegated object, which must give the same bytes each time,
 * or the signature would not cover what is sent.
 */
#include "core/context/delegated_envelope.h"

namespace bw {

void write_delegated_signing_text(SecretText& out, const DelegatedEnvelope& e, const DelegatedWriter& delegated) {
  out.append(R"({"activation_epoch":)");
  out.append(e.epoch_text);
  out.append(R"(,"issued_at":)");
  out.append(e.issued_text);
  out.append(R"(,"operation":")");
  out.append(e.operation);
  out.append(R"(","payload":{"challenge_id":")");
  out.append(e.challenge_id);
  out.append(R"(","delegated":)");
  delegated(out);
  // The first brace closes only the payload; request_id and the members after it belong to the
  // envelope.
  out.append(R"(},"request_id":")");
  out.append(e.request_id);
  out.append(R"(","schema_version":2,"session_id":")");
  out.append(e.session_id);
  out.append(R"("})");
}

void write_delegated_body(SecretText& out, const DelegatedEnvelope& e, const DelegatedWriter& delegated,
                          std::string_view signature) {
  out.append(R"({"schema_version":2,"session_id":")");
  out.append(e.session_id);
  out.append(R"(","activation_epoch":)");
  out.append(e.epoch_text);
  out.append(R"(,"operation":")");
  out.append(e.operation);
  out.append(R"(","request_id":")");
  out.append(e.request_id);
  out.append(R"(","issued_at":)");
  out.append(e.issued_text);
  out.append(R"(,"payload":{"challenge_id":")");
  out.append(e.challenge_id);
  out.append(R"(","delegated":)");
  delegated(out);
  out.append(R"(},"signature":")");
  out.append(signature);
  out.append(R"("})");
}

}  // namespace bw
