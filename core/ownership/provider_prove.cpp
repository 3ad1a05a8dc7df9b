#include "core/ownership/provider_prove.h"

#include "core/context/delegated_envelope.h"
#include "core/context/context_challenge.h"
#include "core/protocol/signature_text.h"
#include "core/util/hex.h"

namespace bw {
namespace {

// Written by hand into wiping storage so that no unwiped copy of the key
// is left behind, as the JSON value tree would.
bool needs_no_escape(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

void write_header(SecretText& out, const Header& h) {
  out.append(R"({"nonce":")");
  out.append(h.nonce);
  out.append(R"(","signature":")");
  out.append(h.signature.view());
  out.append(R"("})");
}

// `canonical`: members in byte order (api_key, rig_mine, whoami); else in
// written order (api_key, whoami, rig_mine). Header members are in byte
// order either way.
void write_delegated(SecretText& out, const DelegatedOwnershipReads& d, bool canonical) {
  out.append(R"({"api_key":")");
  out.append(d.api_key.view());
  out.append(canonical ? R"(","rig_mine":)" : R"(","whoami":)");
  write_header(out, canonical ? d.rig_mine : d.whoami);
  out.append(canonical ? R"(,"whoami":)" : R"(,"rig_mine":)");
  write_header(out, canonical ? d.whoami : d.rig_mine);
  out.append("}");
}

}  // namespace

OwnershipResult<PendingProviderProve> build_provider_prove_request(const InstallationSigner& signer,
                                                                   std::uint64_t now,
                                                                   const VerifiedProviderChallenge& challenge,
                                                                   std::string_view challenge_session_id,
                                                                   std::uint64_t challenge_epoch,
                                                                   const DelegatedOwnershipReads& delegated,
                                                                   RandomSource& random) {
  using F = OwnershipFailure;
  const std::string& session_id = signer.session_id();
  const std::uint64_t epoch = signer.activation_epoch();
  if (!is_signing_identity_valid(session_id, epoch, now) || challenge_session_id != session_id ||
      challenge_epoch != epoch || !is_lower_hex(challenge.challenge_id, 64)) {
    return Err{F::Refused};
  }
  if (now >= challenge.expires_at) return Err{F::Expired};
  std::uint64_t previous = 0;
  if (delegated.api_key.view().empty() || !needs_no_escape(delegated.api_key.view()) ||
      !check_capability_header(delegated.whoami, previous) || !check_capability_header(delegated.rig_mine, previous)) {
    return Err{F::Refused};
  }
  auto request_id = random_nonce_b64(random);
  if (!request_id) return Err{F::Refused};
  const std::string epoch_text = std::to_string(epoch);
  const std::string issued_text = std::to_string(now);

  const DelegatedEnvelope envelope{"provider_prove", session_id, epoch_text, issued_text, *request_id,
                                   challenge.challenge_id};
  SecretText signing;
  write_delegated_signing_text(signing, envelope, [&](SecretText& out) { write_delegated(out, delegated, true); });
  const std::string signature = encode_signature_text(signer.sign(signing.view()));

  PendingProviderProve pending;
  SecretText& body = pending.body;
  write_delegated_body(body, envelope, [&](SecretText& out) { write_delegated(out, delegated, false); }, signature);
  if (body.size() > kMaxProveRequestBytes) return Err{F::Refused};
  pending.request_id = std::move(*request_id);
  return pending;
}

}  // namespace bw
