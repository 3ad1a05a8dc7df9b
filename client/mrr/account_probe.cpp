/*
 * Validates a marketplace key pair with one signed call and binds the result to that pair.
 * probe_mrr_account makes the call and hands the parsed reply, with the key, signature and nonce
 * that went out, to read_whoami_reply, which stops at the first failed check. On success the
 * candidate carries a digest computed from the credential itself, not from the reply.
 * verify_credential_candidate_digest later recomputes that digest to tell whether a credential is
 * the one that was probed.
 */
#include "client/mrr/account_probe.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "client/mrr/member_readers.h"
#include "core/json/json_values.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

// HMAC takes a null key pointer to mean that no key is given, and an empty view may hold a null
// pointer, so an empty key is passed as a real address with length 0.
SecretBytes hmac_sha256(std::string_view key, const SecretBytes& message) {
  SecretBytes out(kCandidateDigestBytes, 0);
  unsigned int length = 0;
  static const unsigned char kEmpty = 0;
  const unsigned char* key_bytes =
      key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), message.data(), message.size(),
           out.data(), &length) == nullptr ||
      length != kCandidateDigestBytes) {
    out.assign(kCandidateDigestBytes, 0);
  }
  return out;
}

// A missing or non-text echo counts as a mismatch, the same as different text.
bool echo_matches(const Json& data, std::string_view name, std::string_view sent) {
  const Json* echo = find_member(data, name);
  return echo != nullptr && echo->is_string() && echo->get_ref<const std::string&>() == sent;
}

// MRR documents userid as text; public clients model it as a number, so a
// non-negative integer is read as the same decimal text.
MrrResult<std::string> read_userid(const Json* member) {
  // A JSON 12345 becomes "12345"; a negative or fractional number is not unsigned and goes on to
  // the text reader.
  if (member != nullptr && member->is_number_unsigned()) return member->dump();
  BW_MRR_TRY(text, read_text_member(member, 1, kMaxUserIdBytes));
  if (!is_u64_decimal_text(*text)) return mrr_fail(K::Mismatch);
  return std::move(*text);
}

}  // namespace

// The size is reserved up front so the buffer does not grow while the key is copied in: the tag is
// 44 bytes, so a 64-byte key makes 109.
SecretBytes build_candidate_message(std::string_view api_key) {
  SecretBytes message;
  message.reserve(kCandidateTag.size() + 1 + api_key.size());
  message.insert(message.end(), kCandidateTag.begin(), kCandidateTag.end());
  message.push_back(0);
  message.insert(message.end(), api_key.begin(), api_key.end());
  return message;
}

// The API key is in the message and the secret is the HMAC key, so a change to either gives
// another digest.
SecretBytes compute_credential_candidate_digest(const CredentialDocument& credential) {
  const SecretBytes message = build_candidate_message(credential.api_key.view());
  return hmac_sha256(credential.api_secret.view(), message);
}

bool verify_credential_candidate_digest(const ValidatedCandidate& candidate,
                                        const CredentialDocument& credential) {
  const SecretBytes expected = compute_credential_candidate_digest(credential);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (candidate.digest.size() != expected.size()) return false;
  return CRYPTO_memcmp(candidate.digest.data(), expected.data(), expected.size()) == 0;
}

MrrResult<ValidatedCandidate> read_whoami_reply(const Json& value, std::string_view api_key,
                                                std::string_view api_sign,
                                                std::string_view api_nonce,
                                                const CredentialDocument& credential) {
  BW_MRR_TRY(data, unwrap_mrr_envelope(value, EnvelopeRefusal::Credentials));
  const Json& d = **data;
  if (!d.is_object()) return mrr_fail(K::InvalidResponse);
  const Json* authed = find_member(d, "authed");
  // A missing or non-boolean `authed` counts as a refused login, not as a malformed reply.
  if (authed == nullptr || !authed->is_boolean() || !authed->get<bool>()) {
    return mrr_fail(K::CredentialsRejected);
  }
  const Json* permissions = find_member(d, "permissions");
  if (permissions == nullptr || !permissions->is_object()) return mrr_fail(K::InvalidResponse);
  const Json* rigs = find_member(*permissions, "rigs");
  if (rigs == nullptr || !rigs->is_string() || rigs->get_ref<const std::string&>() != "yes") {
    return mrr_fail(K::PermissionRequired);
  }
  if (!echo_matches(d, "api_key", api_key) || !echo_matches(d, "api_sign", api_sign) ||
      !echo_matches(d, "api_nonce", api_nonce)) {
    return mrr_fail(K::Mismatch);
  }
  BW_MRR_TRY(userid, read_userid(find_member(d, "userid")));
  bool broader = false;
  // Only the text "yes" counts, so a boolean true does not set the flag. Other permissions do not
  // fail the probe; they are only reported.
  for (const auto& [name, granted] : permissions->items()) {
    if (name != "rigs" && granted.is_string() && granted.get_ref<const std::string&>() == "yes") broader = true;
  }
  return ValidatedCandidate{std::move(*userid), compute_credential_candidate_digest(credential), broader};
}

MrrResult<ValidatedCandidate> probe_mrr_account(MrrLink& link, const CredentialDocument& credential,
                                                std::int64_t nonce, const CancelFlag& cancel) {
  BW_MRR_TRY(reply, call_mrr_endpoint(link, credential, nonce,
                                      MrrEndpoint::of(MrrEndpointKind::Whoami), cancel));
  reply->body.clear();  // the body is not needed past the parse; wiped as it goes
  reply->body.shrink_to_fit();
  return read_whoami_reply(reply->value, reply->api_key.view(), reply->api_sign.view(),
                           reply->api_nonce, credential);
}

}  // namespace bw
