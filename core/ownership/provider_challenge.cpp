#include "core/ownership/provider_challenge.h"

#include <algorithm>

#include "core/context/context_challenge.h"
#include "core/context/service_reply.h"
#include "core/context/service_reply_envelope.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/protocol/reply_window.h"
#include "core/protocol/request_envelope.h"
#include "core/protocol/sensitive_text.h"
#include "core/util/rig_id_order.h"

namespace bw {
namespace {

struct ChallengeReplyRecord : ServiceReplyEnvelope {
  std::string request_intent;
  std::string challenge_id;
  std::string binding_purpose;
  std::vector<std::string> rig_ids;
};

std::optional<std::vector<std::string>> text_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<ChallengeReplyRecord> read_challenge_reply(const Json& value) {
  auto m = read_record_members(value, {"typ", "schema_version", "issuer", "audience", "product_id", "account_id",
                                       "session_id", "activation_epoch", "request_id", "issued_at", "expires_at",
                                       "signing_key_id", "signature", "request_intent", "challenge_id",
                                       "binding_purpose", "rig_ids"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  ChallengeReplyRecord r;
  read_service_reply_envelope(in, r);
  in.text(13, r.request_intent);
  in.text(14, r.challenge_id);
  in.text(15, r.binding_purpose);
  auto rigs = text_list(in.at(16));
  if (!rigs) in.refuse(); else r.rig_ids = std::move(*rigs);
  if (!in.ok()) return std::nullopt;
  return r;
}

}  // namespace

bool is_ownership_rig_list(const std::vector<std::string>& rig_ids) {
  if (rig_ids.empty() || rig_ids.size() > kMaxOwnershipRigs) return false;
  for (std::size_t i = 0; i < rig_ids.size(); ++i) {
    if (!is_positive_u64_text(rig_ids[i])) return false;
    if (i > 0 && !rig_id_less(rig_ids[i - 1], rig_ids[i])) return false;
  }
  return true;
}

OwnershipResult<PendingProviderChallenge> build_provider_challenge_request(const InstallationSigner& signer,
                                                                           std::uint64_t now, bool renew,
                                                                           std::vector<std::string> rig_ids,
                                                                           RandomSource& random) {
  std::sort(rig_ids.begin(), rig_ids.end(),
            [](const std::string& a, const std::string& b) { return rig_id_less(a, b); });
  // A repeated rig is refused, not merged: the owner chose an exact list.
  if (!is_ownership_rig_list(rig_ids)) return Err{OwnershipFailure::Refused};
  if (!is_signing_identity_valid(signer.session_id(), signer.activation_epoch(), now)) {
    return Err{OwnershipFailure::Refused};
  }
  auto request_id = random_nonce_b64(random);
  if (!request_id) return Err{OwnershipFailure::Refused};
  PendingProviderChallenge pending;
  pending.purpose = renew ? "renew" : "bind";
  Json payload = Json::object();
  payload["purpose"] = pending.purpose;
  payload["rig_ids"] = rig_ids;
  auto body = sign_request_envelope(signer, signer.session_id(), signer.activation_epoch(),
                                    kProviderChallengeOperation, *request_id, static_cast<std::int64_t>(now), payload);
  if (!body) return Err{OwnershipFailure::Refused};
  pending.body = std::move(*body);
  pending.request_id = std::move(*request_id);
  pending.session_id = signer.session_id();
  pending.activation_epoch = signer.activation_epoch();
  pending.rig_ids = std::move(rig_ids);
  pending.issued_at = now;
  return pending;
}

OwnershipResult<VerifiedProviderChallenge> verify_provider_challenge_reply(std::string_view body,
                                                                           const PendingProviderChallenge& pending,
                                                                           const TrustedKeySet& keys,
                                                                           std::string_view issuer,
                                                                           std::uint64_t now) {
  using F = OwnershipFailure;
  if (body.size() > kMaxOwnershipReplyBytes) return Err{F::Malformed};
  auto tree = parse_strict_json(body);
  if (!tree) return Err{F::Malformed};
  auto reply = read_challenge_reply(*tree);
  if (!reply) return Err{F::Malformed};
  const ChallengeReplyRecord& r = *reply;
  if (r.typ != kProviderChallengeTyp || !is_valid_service_reply_envelope(r, issuer, kMaxProtocolTime) ||
      !is_lower_hex(r.challenge_id, 64)) {
    return Err{F::Malformed};
  }
  if (!verify_service_signature(*tree, r.signing_key_id, r.signature, keys)) return Err{F::Signature};
  if (r.session_id != pending.session_id || r.activation_epoch != pending.activation_epoch ||
      r.request_id != pending.request_id || r.request_intent != kProviderChallengeOperation ||
      r.binding_purpose != pending.purpose || r.rig_ids != pending.rig_ids) {
    return Err{F::Mismatch};
  }
  if (r.expires_at <= now) return Err{F::Expired};
  if (!is_within_reply_window(r.issued_at, r.expires_at, now) ||
      r.issued_at + kServiceClockAllowance < pending.issued_at) {
    return Err{F::TimeWindow};
  }
  return VerifiedProviderChallenge{r.challenge_id, r.rig_ids, r.binding_purpose, r.account_id, r.issued_at,
                                   r.expires_at};
}

}  // namespace bw
