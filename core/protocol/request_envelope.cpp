#include "core/protocol/request_envelope.h"

#include <limits>
#include <new>

#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "core/util/secret_bytes.h"

namespace bw {
namespace {

// A compact JSON text (string or payload) that is wiped once it has been
// copied into the envelope, so a refused envelope leaves no piece of itself.
class WipedText {
 public:
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { secure_wipe(text_.data(), text_.size()); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

Result<SecretText, EnvelopeFailure> sign_checked(const InstallationSigner& signer,
                                                  std::string_view session_id,
                                                  std::uint64_t activation_epoch,
                                                  std::string_view operation,
                                                  std::string_view request_id,
                                                  std::int64_t issued_at, const Json& payload) {
  Json unsigned_envelope = Json::object();
  unsigned_envelope["schema_version"] = kEnvelopeSchemaVersion;
  unsigned_envelope["session_id"] = std::string(session_id);
  unsigned_envelope["activation_epoch"] = activation_epoch;
  unsigned_envelope["operation"] = std::string(operation);
  unsigned_envelope["request_id"] = std::string(request_id);
  unsigned_envelope["issued_at"] = issued_at;
  unsigned_envelope["payload"] = payload;
  auto signing_bytes = canonical_json_bytes(unsigned_envelope);
  if (!signing_bytes) return Err{EnvelopeFailure::Unencodable};

  const Ed25519Signature signature = signer.sign(*signing_bytes);
  const std::string signature_text = encode_signature_text(signature);

  // The travelling text: declaration order, texts and payload as the
  // ordinary compact writer writes them (raw UTF-8). The receiver rebuilds
  // the canonical bytes from what it reads.
  auto operation_text = compact_json(Json(std::string(operation)));
  if (!operation_text) return Err{EnvelopeFailure::Unencodable};
  WipedText operation_json(std::move(*operation_text));
  auto payload_text = compact_json(payload);
  if (!payload_text) return Err{EnvelopeFailure::Unencodable};
  WipedText payload_json(std::move(*payload_text));

  SecretText text;
  text.append(R"({"schema_version":2,"session_id":")");
  text.append(session_id);  // lowercase hex: nothing to escape
  text.append(R"(","activation_epoch":)");
  text.append(std::to_string(activation_epoch));
  text.append(R"(,"operation":)");
  text.append(operation_json.view());
  text.append(R"(,"request_id":")");
  text.append(request_id);  // opaque alphabet: nothing to escape
  text.append(R"(","issued_at":)");
  text.append(std::to_string(issued_at));
  text.append(R"(,"payload":)");
  text.append(payload_json.view());
  text.append(R"(,"signature":")");
  text.append(signature_text);
  text.append(R"("})");
  // An over-long text is refused; SecretText wipes it when it goes out of scope.
  if (text.size() > kMaxEnvelopeBytes) return Err{EnvelopeFailure::Unencodable};
  return text;
}

}  // namespace

Result<SecretText, EnvelopeFailure> sign_request_envelope_secret(const InstallationSigner& signer,
                                                                 std::string_view session_id,
                                                                 std::uint64_t activation_epoch,
                                                                 std::string_view operation,
                                                                 std::string_view request_id,
                                                                 std::int64_t issued_at,
                                                                 const Json& payload) {
  // Every refusal comes before anything is signed.
  if (!is_opaque_id(request_id)) return Err{EnvelopeFailure::Refused};
  if (!is_lower_hex(session_id, 32)) return Err{EnvelopeFailure::Refused};
  // The epoch travels as a signed 64-bit value on the service's side.
  constexpr auto kMaxEpoch = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (activation_epoch < 1 || activation_epoch > kMaxEpoch) return Err{EnvelopeFailure::Refused};
  if (issued_at < 0) return Err{EnvelopeFailure::Refused};
  try {
    return sign_checked(signer, session_id, activation_epoch, operation, request_id, issued_at,
                        payload);
  } catch (const std::bad_alloc&) {
    return Err{EnvelopeFailure::Unencodable};
  } catch (const Json::exception&) {
    return Err{EnvelopeFailure::Unencodable};
  }
}

Result<std::string, EnvelopeFailure> sign_request_envelope(const InstallationSigner& signer,
                                                           std::string_view session_id,
                                                           std::uint64_t activation_epoch,
                                                           std::string_view operation,
                                                           std::string_view request_id,
                                                           std::int64_t issued_at,
                                                           const Json& payload) {
  auto text = sign_request_envelope_secret(signer, session_id, activation_epoch, operation,
                                           request_id, issued_at, payload);
  if (!text) return Err{text.error()};
  return std::string(text->view());
}

}  // namespace bw
