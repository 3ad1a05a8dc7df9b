/*
 * Turns the body of a context reply into a checked record: strict JSON is parsed, read into a
 * struct, checked against the saved collect and last compared with the clock. The check runs from
 * envelope to signature to binding to digest, so the context document is examined only once the
 * signature has been verified. Signature and digest are both computed over values rebuilt from the
 * struct, not over the received bytes, so the value builders must reproduce exactly what the
 * service signed.
 */
#include "core/context/observation_reply.h"

#include "core/context/context_records_check.h"
#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/context/service_reply.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

std::optional<ObservationReply> deserialize_buffered_observation_reply(const Json& value) {
  // The order of this list sets the indexes used below: purpose is 13 because thirteen envelope
  // members come before it.
  auto m = read_record_members(
      value, {"typ", "schema_version", "issuer", "audience", "product_id", "account_id",
              "session_id", "activation_epoch", "request_id", "issued_at", "expires_at",
              "signing_key_id", "signature", "purpose", "challenge_id", "context_id",
              "context_digest", "grant_id", "provider", "provider_userid", "scope", "context"});
  if (!m) return std::nullopt;
  RecordReader in(*m);
  ObservationReply r;
  read_service_reply_envelope(in, r);
  in.text(13, r.purpose);
  in.text(14, r.challenge_id);
  in.text(15, r.context_id);
  in.text(16, r.context_digest);
  in.text(17, r.grant_id);
  in.text(18, r.provider);
  in.text(19, r.provider_userid);
  // The reads above are not tested one by one; this single test covers the envelope and the seven
  // texts before the nested readers run.
  if (!in.ok()) return std::nullopt;
  auto scope = scope_list_from_value(in.at(20));
  if (!scope) return std::nullopt;
  r.scope = std::move(*scope);
  auto context = deserialize_buffered_context_data(in.at(21));
  if (!context) return std::nullopt;
  r.context = std::move(*context);
  return r;
}

Json observation_reply_to_value(const ObservationReply& r) {
  Json v = Json::object();
  service_reply_envelope_to_value(v, r);
  v["purpose"] = r.purpose;
  v["challenge_id"] = r.challenge_id;
  v["context_id"] = r.context_id;
  v["context_digest"] = r.context_digest;
  v["grant_id"] = r.grant_id;
  v["provider"] = r.provider;
  v["provider_userid"] = r.provider_userid;
  v["scope"] = scope_list_to_value(r.scope);
  v["context"] = context_data_to_value(r.context);
  return v;
}

// context_digest is left out because a digest cannot cover itself. The request, challenge and
// context ids and the reply's times are also outside it, so only the signature ties them to the
// reply.
Json observation_binding_value(const ObservationReply& r) {
  Json v = Json::object();
  v["account_id"] = r.account_id;
  v["activation_epoch"] = r.activation_epoch;
  v["context"] = context_data_to_value(r.context);
  v["grant_id"] = r.grant_id;
  v["provider"] = r.provider;
  v["provider_userid"] = r.provider_userid;
  v["scope"] = scope_list_to_value(r.scope);
  v["session_id"] = r.session_id;
  return v;
}

ContextResult<std::string> observation_binding_digest(const ObservationReply& reply) {
  auto digest = json_value_digest(observation_binding_value(reply));
  if (!digest) return Err{ContextFailure::Malformed};
  return std::move(*digest);
}

namespace {

// Canonical decimal ids: a shorter id is the smaller one.
bool id_less(std::string_view a, std::string_view b) {
  // Byte order alone would put "10" before "9"; comparing lengths first gives numeric order, as
  // long as no id has leading zeros.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Pages of 25 active rentals, at least one page, after the identity and the
// rigs.
std::uint64_t expected_source_count(std::uint64_t active_api_total) {
  // Rounds up to whole pages: 25 rentals give 1 page and 3 sources, 26 give 2 pages and 4. No
  // rentals give 0 pages, raised to 1, so 3 sources are still expected.
  std::uint64_t pages = (active_api_total + kRentalPageSize - 1) / kRentalPageSize;
  if (pages == 0) pages = 1;
  return pages + 2;
}

}  // namespace

bool contracts_out_of_order(const std::vector<Contract>& contracts) {
  for (std::size_t i = 1; i < contracts.size(); ++i) {
    // Equal neighbours count as out of order, so a repeated rental id is refused too. A list of
    // none or one passes.
    if (!id_less(contracts[i - 1].rental_id, contracts[i].rental_id)) return true;
  }
  return false;
}

bool check_provider_context(const ContextData& c, const ChallengeReply& challenge,
                            std::uint64_t reply_issued_at) {
  if (c.schema != kProviderContextSchema || c.purpose != kProviderContextPurpose ||
      c.provider != kContextProvider) {
    return false;
  }
  if (c.provider_userid != challenge.provider_userid) return false;
  const auto& scope = challenge.scope;
  // The sizes must agree before the loop, which indexes all three lists by the same position.
  if (c.rig_ids.size() != scope.size() || c.listings.size() != scope.size()) return false;
  for (std::size_t i = 0; i < scope.size(); ++i) {
    if (c.rig_ids[i] != scope[i].rig_id || c.listings[i].rig_id != scope[i].rig_id) return false;
  }
  // Times must run from challenge issue to start, finish and reply issue, where equal stamps pass.
  // The deadline is exclusive: with a deadline of 130, finishing at 129 passes and at 130 fails.
  if (c.started_at < challenge.issued_at || c.finished_at < c.started_at ||
      reply_issued_at < c.finished_at || c.finished_at >= challenge.dispatch_deadline) {
    return false;
  }
  if (!all_context_listings_valid(c.listings)) return false;
  // The total may exceed the number of listed contracts but not fall below it. The cap also keeps
  // the page rounding further down from overflowing.
  if (c.active_api_total > kMaxActiveApiTotal || c.active_api_total < c.contracts.size()) {
    return false;
  }
  if (!all_context_contracts_valid(c.contracts, c)) return false;
  if (contracts_out_of_order(c.contracts)) return false;
  if (c.sources.size() != expected_source_count(c.active_api_total)) return false;
  if (!all_context_sources_valid(c.sources, c.started_at, c.finished_at)) return false;
  // Just this pair of texts is accepted; a document that claims more about future contracts is
  // refused as well.
  return c.active_api_coverage == "complete" && c.future_contract_coverage == "unverified";
}

ContextStatus check_observation_reply(const ObservationReply& r, const Saved& saved,
                                      const TrustedKeySet& keys, std::string_view issuer) {
  using F = ContextFailure;
  // Envelope. Here the epoch has no upper bound of its own: it must equal
  // the saved challenge's.
  if (!is_valid_service_reply_envelope(r, issuer, UINT64_MAX)) return Err{F::Invalid};

  // Signature.
  BW_TRY_STATUS(verify_service_signature(observation_reply_to_value(r), r.signing_key_id,
                                         r.signature, keys));

  // Binding to the saved collect and its challenge.
  const ChallengeReply& ch = saved.challenge;
  // The lifetime counts from the start of the collection, not from the issue of the reply: with
  // started_at 1000 the reply may expire at 1120 at the latest. The clock allowance lets the
  // service's clock run slightly behind the one that stamped the collect request. The saturating
  // helpers keep both limits from wrapping at the ends of the range.
  const bool bound =
      r.typ == kContextObservationTyp && r.purpose == kContextObservationPurpose &&
      r.account_id == ch.account_id && is_lower_hex(ch.session_id, 32) &&
      r.session_id == ch.session_id && r.activation_epoch == ch.activation_epoch &&
      r.request_id == saved.collect_request_id && r.challenge_id == ch.challenge_id &&
      r.grant_id == ch.grant_id && r.provider == kContextProvider &&
      r.provider_userid == ch.provider_userid && scopes_equal(r.scope, ch.scope) &&
      is_lower_hex(r.context_id, 64) && is_lower_hex(r.context_digest, 64) &&
      check_provider_context(r.context, ch, r.issued_at) &&
      r.issued_at >= saturating_sub(saved.collect_issued_at, kClockAllowance) &&
      r.issued_at < ch.dispatch_deadline &&
      r.expires_at <= saturating_add(r.context.started_at, kContextReplyLifetime);
  if (!bound) return Err{F::Mismatch};

  // Recomputed from the reply's own members, so even a correctly signed reply is refused when its
  // digest does not describe its contents.
  BW_TRY(auto digest, observation_binding_digest(r));
  if (digest != r.context_digest) return Err{F::Mismatch};
  return Ok<ContextFailure>();
}

ContextResult<ObservationReply> decode_observation_reply(const PendingContextCollect& pending,
                                                         std::string_view body,
                                                         const TrustedKeySet& keys,
                                                         std::uint64_t now,
                                                         std::string_view issuer) {
  // Tested before parsing, so an oversized body costs no parsing work.
  if (body.size() > kMaxContextReplyBytes) return Err{ContextFailure::Malformed};
  auto tree = parse_strict_json(body);
  if (!tree) return Err{ContextFailure::Malformed};
  auto reply = deserialize_buffered_observation_reply(*tree);
  if (!reply) return Err{ContextFailure::Malformed};
  BW_TRY_STATUS(check_observation_reply(*reply, pending.saved, keys, issuer));
  // The clock comes last, so a reply that is both expired and bound to another collect is reported
  // as Mismatch. Expiry is exclusive: with expires_at 1120, a `now` of 1119 passes and 1120 does
  // not.
  if (saturating_add(now, kClockAllowance) < reply->issued_at || now >= reply->expires_at) {
    return Err{ContextFailure::Invalid};
  }
  return std::move(*reply);
}

}  // namespace bw
