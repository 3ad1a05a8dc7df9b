/*
 * Writes, signs, reads and verifies the completion of a pricing request. A stored text passes a
 * size bound, strict parsing and a member match, and is handed out only after it has been verified
 * against its pending request. Under the expired-listing domain the receipt is itself JSON, a
 * retired observation, which is parsed and held against the same request; under the journal domain
 * its content is not examined. Writing and signing test none of these bindings.
 */
#include "profile/side_records/pricing_completion.h"

#include <utility>

#include "core/json/compact_writer.h"
#include "core/json/json_values.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/protocol/service_identity.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

// An object read by member name only; the positional array form is not a
// stored form of these records.
std::optional<std::vector<const Json*>> object_members(
    const Json& value, std::initializer_list<std::string_view> names) {
  if (!value.is_object()) return std::nullopt;
  return read_record_members(value, names);
}

// The rules of an expired-listing-observation receipt against the row's
// pending request and the completion's intent.
bool retired_observation_holds(const RetiredObservation& o, const Pending& pending,
                               std::string_view intent) {
  if (pending.listing_protocol != kListingUpdateProtocol) return false;
  if (o.observed_at == 0) return false;
  // The order test must come first because the subtraction is unsigned: observed_at 130 with
  // retired_at 100 would wrap to a huge age and pass. With observed_at 1000, a retired_at of 1120
  // is refused and 1121 is the first accepted.
  if (o.retired_at <= o.observed_at || o.retired_at - o.observed_at < kMinRetirementAge) {
    return false;
  }
  if (o.original_request_id == o.recovery_request_id) return false;
  const std::string_view operation = pending_operation(pending);
  const std::string_view request_id = pending_request_id(pending);
  // For these operations the row holds the original request, so the original half of the receipt
  // must match it. For the recovery operations below the roles swap and the recovery half is
  // matched.
  if (operation == "pricing_settle" || operation == "pricing_observed_after_unknown") {
    const Json* payload = find_member(pending.request, "payload");
    // Without a payload this stays empty, and an empty optional never equals a number, so the
    // comparison below fails with no separate test.
    const auto observed_at = payload == nullptr ? std::nullopt : u64_member(*payload, "observed_at");
    return observed_at == o.observed_at && o.original_request_id == request_id &&
           o.original_intent == intent;
  }
  if (operation == "pricing_settlement_recover" ||
      operation == "pricing_observed_after_unknown_recover") {
    return o.recovery_request_id == request_id && o.recovery_intent == intent;
  }
  // A request with any other operation cannot be completed by a retirement.
  return false;
}

}  // namespace

ProfileResult<std::string> write_pricing_completion_text(const PricingCompleted& r) {
  CompactWriter w;
  w.begin_object()
      .key("domain").text(r.domain)
      .key("request_id").text(r.request_id)
      .key("intent").text(r.intent)
      .key("receipt").text(r.receipt)
      .key("signature").text(r.signature)
      .end_object();
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  // The bound applies to the finished text because escaping lengthens it: each quote inside a JSON
  // receipt takes two bytes here.
  if (text->size() > kMaxPricingCompletionTextBytes) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return std::move(*text);
}

ProfileResult<std::string> write_retired_observation_text(const RetiredObservation& r) {
  CompactWriter w;
  w.begin_object()
      .key("original_request_id").text(r.original_request_id)
      .key("original_intent").text(r.original_intent)
      .key("recovery_request_id").text(r.recovery_request_id)
      .key("recovery_intent").text(r.recovery_intent)
      .key("observed_at").u64(r.observed_at)
      .key("retired_at").u64(r.retired_at)
      .end_object();
  auto text = w.take_plain();
  // No size is tested here; once the text serves as a receipt, verification applies the receipt
  // bound.
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*text);
}

namespace {

// This tree feeds the signature, while the text writer above feeds storage. A new member has to be
// added to both and to the reader, or it would be stored without being signed.
Json pricing_completion_to_value(const PricingCompleted& r) {
  Json v = Json::object();
  v["domain"] = r.domain;
  v["request_id"] = r.request_id;
  v["intent"] = r.intent;
  v["receipt"] = r.receipt;
  v["signature"] = r.signature;
  return v;
}

}  // namespace

const SignedRecordKind<PricingCompleted>& pricing_completion_kind() {
  static constexpr auto kind =
      SignedRecordKind<PricingCompleted>::tree<&pricing_completion_to_value>(&PricingCompleted::signature);
  return kind;
}

ProfileResult<std::string> sign_pricing_completion(const PricingCompleted& r,
                                                   const Ed25519KeyPair& key) {
  return pricing_completion_kind().signature_of(r, key);
}

std::optional<RetiredObservation> read_retired_observation(std::string_view receipt) {
  const auto value = parse_strict_json(receipt);
  if (!value) return std::nullopt;
  auto m = object_members(*value, {"original_request_id", "original_intent",
                                   "recovery_request_id", "recovery_intent", "observed_at",
                                   "retired_at"});
  if (!m) return std::nullopt;
  // The indexes follow the name list above, not the order in the text, so list and indexes must
  // change together. Failed reads are gathered in the reader and answered by the one ok() test, so
  // the fields mean nothing before it.
  RecordReader in(*m);
  RetiredObservation o;
  in.text(0, o.original_request_id);
  in.text(1, o.original_intent);
  in.text(2, o.recovery_request_id);
  in.text(3, o.recovery_intent);
  o.observed_at = in.number(4, UINT64_MAX);
  o.retired_at = in.number(5, UINT64_MAX);
  if (!in.ok()) return std::nullopt;
  return o;
}

ProfileStatus verify_pricing_completion(const PricingCompleted& r, const Pending& pending,
                                        const InstallationVerifier& verifier) {
  const bool expired = r.domain == kExpiredListingObservationDomain;
  if (!expired && r.domain != kPricingJournalCompletionDomain) {
    return profile_error(ProfileErrorKind::Binding);
  }
  if (r.request_id != pending_request_id(pending)) return profile_error(ProfileErrorKind::Binding);
  const auto digest = pending_request_digest(pending);
  // The intent must equal the pending request's digest. A request that yields no digest counts as
  // a mismatch, not as corruption.
  if (!digest || r.intent != *digest) return profile_error(ProfileErrorKind::Binding);
  if (r.receipt.size() > kMaxPricingReceiptBytes) return profile_error(ProfileErrorKind::Binding);
  // A pricing-journal receipt is the service's own text, matched with its
  // request when the completion was made; only a retirement is read here.
  if (expired) {
    const auto observation = read_retired_observation(r.receipt);
    if (!observation || !retired_observation_holds(*observation, pending, r.intent)) {
      return profile_error(ProfileErrorKind::Binding);
    }
  }
  // The signature comes last, so a completion that belongs to another request is reported as
  // Binding even if its signature is malformed too.
  return pricing_completion_kind().verify_signature(r, verifier);
}

ProfileResult<PricingCompleted> read_pricing_completion(const Pending& pending,
                                                        const InstallationVerifier& verifier,
                                                        std::string_view stored) {
  // An oversized stored text is Corrupt here, although the writer reports Overflow for the same
  // size.
  if (stored.size() > kMaxPricingCompletionTextBytes) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  const auto value = parse_strict_json(stored);
  if (!value) return profile_error(ProfileErrorKind::Corrupt);
  auto m = object_members(*value, {"domain", "request_id", "intent", "receipt", "signature"});
  if (!m) return profile_error(ProfileErrorKind::Corrupt);
  RecordReader in(*m);
  PricingCompleted r;
  in.text(0, r.domain);
  in.text(1, r.request_id);
  in.text(2, r.intent);
  in.text(3, r.receipt);
  in.text(4, r.signature);
  if (!in.ok()) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY_STATUS(verify_pricing_completion(r, pending, verifier));
  return r;
}

}  // namespace bw
