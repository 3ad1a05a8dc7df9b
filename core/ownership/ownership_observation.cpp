#include "core/ownership/ownership_observation.h"

#include "core/context/service_reply_envelope.h"
#include "core/context/context_failure.h"
#include "core/context/service_reply.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/protocol/reply_window.h"
#include "core/protocol/sensitive_text.h"
#include "core/util/ascii.h"
#include "core/util/saturating.h"

namespace bw {
namespace {

struct ObservationRecord : ServiceReplyEnvelope {
  std::string challenge_id;
  std::string receipt_id;
  std::string provider;
  std::string provider_userid;
  std::string grant_id;
  std::uint64_t observed_at = 0;
  std::uint64_t proof_expires_at = 0;
  std::string proof_method;
  std::string binding_purpose;
  std::vector<ObservedListing> listings;
  std::vector<OwnedRigProof> rigs;
};

std::optional<OwnedRigProof> read_proof(const Json& value) {
  auto m = read_record_members(value, {"rig_id", "proof_id", "generation", "not_before", "controller_state"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  OwnedRigProof p;
  in.text(0, p.rig_id);
  in.text(1, p.proof_id);
  p.generation = in.number(2, UINT64_MAX);
  p.not_before = in.number(3, UINT64_MAX);
  p.controller_state = static_cast<std::uint8_t>(in.number(4, UINT8_MAX));
  if (!in.ok()) return std::nullopt;
  return p;
}

template <class T, class Read>
bool read_list(const Json& value, std::vector<T>& out, Read read) {
  if (!value.is_array() || value.size() > kMaxOwnershipRigs) return false;
  for (const Json& item : value) {
    auto one = read(item);
    if (!one) return false;
    out.push_back(std::move(*one));
  }
  return true;
}

std::optional<ObservationRecord> read_observation_reply(const Json& value) {
  auto m = read_record_members(
      value, {"typ", "schema_version", "issuer", "audience", "product_id", "account_id", "session_id",
              "activation_epoch", "request_id", "issued_at", "expires_at", "signing_key_id", "signature",
              "challenge_id", "receipt_id", "provider", "provider_userid", "grant_id", "observed_at",
              "proof_expires_at", "proof_method", "binding_purpose", "listings", "rigs"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  ObservationRecord r;
  read_service_reply_envelope(in, r);
  in.text(13, r.challenge_id);
  in.text(14, r.receipt_id);
  in.text(15, r.provider);
  in.text(16, r.provider_userid);
  in.text(17, r.grant_id);
  r.observed_at = in.number(18, UINT64_MAX);
  r.proof_expires_at = in.number(19, UINT64_MAX);
  in.text(20, r.proof_method);
  in.text(21, r.binding_purpose);
  if (!read_list(in.at(22), r.listings, [](const Json& v) { return observed_listing_from_value(v); })) in.refuse();
  if (!read_list(in.at(23), r.rigs, read_proof)) in.refuse();
  if (!in.ok()) return std::nullopt;
  return r;
}

bool is_shown_text(std::string_view text) {
  if (text.empty() || text.size() > 256 || text.front() == ' ' || text.back() == ' ') return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool same_rigs(const ObservationRecord& r, const std::vector<std::string>& rig_ids) {
  if (r.rigs.size() != rig_ids.size() || r.listings.size() != rig_ids.size()) return false;
  for (std::size_t i = 0; i < rig_ids.size(); ++i) {
    if (r.rigs[i].rig_id != rig_ids[i] || r.listings[i].rig_id != rig_ids[i]) return false;
  }
  return true;
}

bool proofs_well_formed(const std::vector<OwnedRigProof>& rigs) {
  for (const OwnedRigProof& p : rigs) {
    if (!is_lower_hex(p.proof_id, 32) || p.generation == 0) return false;
  }
  return true;
}

}  // namespace

bool are_valid_observed_listings(const std::vector<ObservedListing>& listings) {
  for (const ObservedListing& l : listings) {
    // Wider than u64 is allowed: the rig id is only matched, never counted.
    if (l.rig_id.empty() || !all_ascii_digits(l.rig_id)) return false;
    if (!is_shown_text(l.name) || !is_shown_text(l.algorithm)) return false;
  }
  return true;
}

OwnershipResult<VerifiedOwnershipObservation> verify_provider_observation_reply(
    std::string_view body, const VerifiedProviderChallenge& challenge, std::string_view session_id,
    std::uint64_t activation_epoch, std::string_view prove_request_id, const TrustedKeySet& keys,
    std::string_view issuer, std::uint64_t now) {
  using F = OwnershipFailure;
  if (body.size() > kMaxOwnershipReplyBytes) return Err{F::Malformed};
  auto tree = parse_strict_json(body);
  if (!tree) return Err{F::Malformed};
  auto reply = read_observation_reply(*tree);
  if (!reply) return Err{F::Malformed};
  const ObservationRecord& r = *reply;
  if (r.typ != kProviderObservationTyp || !is_valid_service_reply_envelope(r, issuer, kMaxProtocolTime) ||
      r.provider != kContextProvider || !is_positive_u64_text(r.provider_userid) || !is_opaque_id(r.receipt_id) ||
      r.proof_method.empty() || !is_lower_hex(r.grant_id, 32) || !are_valid_observed_listings(r.listings) ||
      !proofs_well_formed(r.rigs)) {
    return Err{F::Malformed};
  }
  if (!verify_service_signature(*tree, r.signing_key_id, r.signature, keys)) return Err{F::Signature};
  if (r.session_id != session_id || r.activation_epoch != activation_epoch || r.request_id != prove_request_id ||
      r.challenge_id != challenge.challenge_id || r.binding_purpose != challenge.binding_purpose ||
      r.account_id != challenge.account_id || !same_rigs(r, challenge.rig_ids)) {
    return Err{F::Mismatch};
  }
  if (!is_within_reply_window(r.issued_at, r.expires_at, now) ||
      r.observed_at > saturating_add(now, kServiceClockAllowance) || now >= r.proof_expires_at) {
    return Err{F::TimeWindow};
  }
  VerifiedOwnershipObservation v;
  v.account_id = r.account_id;
  v.session_id = r.session_id;
  v.activation_epoch = r.activation_epoch;
  v.challenge_id = r.challenge_id;
  v.receipt_id = r.receipt_id;
  v.grant_id = r.grant_id;
  v.provider_userid = r.provider_userid;
  v.proof_method = r.proof_method;
  v.observed_at = r.observed_at;
  v.proof_expires_at = r.proof_expires_at;
  v.listings = r.listings;
  v.rigs = r.rigs;
  return v;
}

}  // namespace bw
