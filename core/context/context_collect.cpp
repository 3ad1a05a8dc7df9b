/*
 * Builds the signed collect request, which hands the delegated marketplace requests to the
 * service, and the saved record that describes it. The delegated object is written twice: in
 * canonical order for the text that is signed and hashed, and in declaration order for the body
 * that is sent. The two writers must therefore carry the same members and values, or the signature
 * would not fit the body. Identity, challenge and delegated requests are checked before the
 * request id is drawn.
 */
#include "core/context/context_collect.h"

#include "core/context/delegated_envelope.h"
#include "core/context/context_challenge.h"
#include "core/util/saturating.h"
#include "core/protocol/signature_text.h"
#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {
namespace {

// {"nonce":"N","signature":"S"}: both texts are of restricted ASCII alphabets
// (checked before writing), so nothing needs escaping.
void write_presigned(SecretText& out, const PresignedMrrRequest& request) {
  out.append(R"({"nonce":")");
  out.append(request.nonce);
  out.append(R"(","signature":")");
  out.append(request.signature.view());
  out.append(R"("})");
}

void write_pages(SecretText& out, const std::vector<PresignedMrrRequest>& pages) {
  out.append("[");
  // The comma goes before each page but the first, so one page gives [{...}], two give
  // [{...},{...}] and no page gives [].
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out.append(",");
    write_presigned(out, pages[i]);
  }
  out.append("]");
}

// The delegated object in written order: api_key, whoami, rig_mine, rental_pages.
void write_delegated(SecretText& out, const DelegatedMrrRequests& d) {
  out.append(R"({"api_key":")");
  out.append(d.api_key.view());
  out.append(R"(","whoami":)");
  write_presigned(out, d.whoami);
  out.append(R"(,"rig_mine":)");
  write_presigned(out, d.rig_mine);
  out.append(R"(,"rental_pages":)");
  write_pages(out, d.rental_pages);
  out.append("}");
}

// The same object in canonical member order: api_key, rental_pages, rig_mine, whoami.
void write_delegated_canonical(SecretText& out, const DelegatedMrrRequests& d) {
  out.append(R"({"api_key":")");
  out.append(d.api_key.view());
  out.append(R"(","rental_pages":)");
  write_pages(out, d.rental_pages);
  out.append(R"(,"rig_mine":)");
  write_presigned(out, d.rig_mine);
  out.append(R"(,"whoami":)");
  write_presigned(out, d.whoami);
  out.append("}");
}

}  // namespace

ContextStatus check_delegated_mrr_requests(const DelegatedMrrRequests& d) {
  // This has to come before the writing, as the writers put the texts between quotes unescaped.
  // The size is then measured on the real text; the canonical form has the same members in another
  // order and so the same length.
  if (!is_valid_capabilities(d)) return Err{ContextFailure::Invalid};
  SecretText text;
  write_delegated(text, d);
  if (text.size() > kMaxDelegatedBytes) return Err{ContextFailure::Invalid};
  return Ok<ContextFailure>();
}

ContextResult<PendingContextCollect> build_context_collect_request(
    const InstallationSigner& signer, std::uint64_t issued_at, const ChallengeReply& challenge,
    const DelegatedMrrRequests& delegated, RandomSource& random) {
  const std::string& session_id = signer.session_id();
  const std::uint64_t epoch = signer.activation_epoch();
  if (!is_signing_identity_valid(session_id, epoch, issued_at)) {
    return Err{ContextFailure::Identity};
  }
  // The lower bound is inclusive and the upper one is not. For a challenge issued at 1,000 with a
  // deadline of 1,030, and an allowance of 5, issue times from 995 to 1,029 are accepted.
  if (challenge.session_id != session_id || challenge.activation_epoch != epoch ||
      issued_at < saturating_sub(challenge.issued_at, kClockAllowance) ||
      issued_at >= challenge.dispatch_deadline) {
    return Err{ContextFailure::Binding};
  }
  if (!is_lower_hex(challenge.challenge_id, 64)) return Err{ContextFailure::Invalid};
  BW_TRY_STATUS(check_delegated_mrr_requests(delegated));

  BW_TRY(auto request_id, random_nonce_b64(random));

  const std::string epoch_text = std::to_string(epoch);
  const std::string issued_text = std::to_string(issued_at);

  // One envelope serves both the signed text and the body, so the session, epoch, time and ids
  // cannot differ between them.
  const DelegatedEnvelope envelope{"context_collect", session_id, epoch_text, issued_text, request_id,
                                   challenge.challenge_id};
  SecretText signing;
  write_delegated_signing_text(signing, envelope, [&](SecretText& out) { write_delegated_canonical(out, delegated); });

  const std::string signature = encode_signature_text(signer.sign(signing.view()));
  // The saved record gets this digest of the signed text in place of the text itself, which
  // contains the owner's key.
  std::string intent = sha256_hex(signing.view());

  PendingContextCollect pending;
  SecretText& body = pending.body;
  write_delegated_body(body, envelope, [&](SecretText& out) { write_delegated(out, delegated); }, signature);
  if (body.size() > kMaxContextRequestBytes) return Err{ContextFailure::Malformed};

  Saved& saved = pending.saved;
  saved.schema_version = 1;
  saved.installation_id = installation_hash_of(signer.public_key());
  saved.challenge = challenge;
  // The id is moved out only after both texts have been written with it.
  saved.collect_request_id = std::move(request_id);
  saved.collect_issued_at = issued_at;
  saved.collect_intent = std::move(intent);
  // Signed last, once the fields above are filled in. A failure here returns the error, and the
  // pending body is dropped with it.
  BW_TRY_STATUS(sign_saved_context_collect(saved, signer));
  return pending;
}

}  // namespace bw
