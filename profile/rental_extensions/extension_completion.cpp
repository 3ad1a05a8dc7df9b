/*
 * Builds, signs, checks and encodes the record of how a rental-extension request ended. Making a
 * completion copies the identifying fields from the pending record's token, signs the result and
 * runs it through the same verification that a stored or received completion gets. That
 * verification checks the pending record first, then the match with its token and the outcome
 * rules, and the signature last. The record has two renderings, a value tree for signing and
 * compact text for storage, which must carry the same members.
 */
#include "profile/rental_extensions/extension_completion.h"

#include <utility>

#include "core/checkin/rental_extension_checks.h"
#include "core/json/compact_writer.h"
#include "profile/side_records/rental_extension_pending.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

// Merges several lambdas into one callable for std::visit. Without a generic lambda among them, an
// alternative added to ExtensionOutcome fails to compile until each visit handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The enumerator's value is the index into the name table, so the two must keep the same order:
// BindingChanged is 1 and gives "binding_changed".
std::string_view not_sent_name(ExtensionNotSentReason reason) {
  return kExtensionNotSentReasonNames[static_cast<std::size_t>(reason)];
}

std::string_view uncertain_name(ExtensionUncertainReason reason) {
  return kExtensionUncertainReasonNames[static_cast<std::size_t>(reason)];
}

// The variant's index selects the name, so reordering the alternatives without the table would
// change the kind that is written and signed. ExtensionUncertain has index 2 and gives
// "uncertain".
std::string_view outcome_kind(const ExtensionOutcome& outcome) {
  return kExtensionOutcomeKindNames[outcome.index()];
}

// Must stay in step with outcome_to_value: this one produces the stored text, the other the tree
// that is signed. A member added to just one of them would be stored unsigned, or signed but not
// stored.
void write_outcome(CompactWriter& w, const ExtensionOutcome& outcome) {
  w.begin_object().key("kind").text(outcome_kind(outcome));
  std::visit(Overloaded{
                 [&](const ExtensionNotSent& o) { w.key("reason").text(not_sent_name(o.reason)); },
                 [&](const ExtensionRejected& o) { w.key("status").u64(o.status); },
                 [&](const ExtensionUncertain& o) { w.key("reason").text(uncertain_name(o.reason)); },
                 [&](const ExtensionVerified& o) {
                   w.key("readback");
                   write_active_rental_binding_json(w, o.readback);
                 },
             },
             outcome);
  w.end_object();
}

Json outcome_to_value(const ExtensionOutcome& outcome) {
  Json v = Json::object();
  v["kind"] = outcome_kind(outcome);
  std::visit(Overloaded{
                 [&](const ExtensionNotSent& o) { v["reason"] = not_sent_name(o.reason); },
                 [&](const ExtensionRejected& o) { v["status"] = o.status; },
                 [&](const ExtensionUncertain& o) { v["reason"] = uncertain_name(o.reason); },
                 [&](const ExtensionVerified& o) {
                   v["readback"] = active_rental_binding_to_value(o.readback);
                 },
             },
             outcome);
  return v;
}

// 408, 425 and 429 say "not now" rather than "no".
bool is_final_refusal(std::uint16_t status) {
  // 404 counts as final; 429 does not, and neither does 302 or 503, which lie outside the 4xx
  // range.
  return status >= 400 && status <= 499 && status != 408 && status != 425 && status != 429;
}

}  // namespace

// Encodes whatever it is given; neither the signature nor the outcome rules are checked here, so
// callers verify the record first.
ProfileResult<std::string> encode_rental_extension_completion(const ExtensionCompletion& r) {
  CompactWriter w;
  w.begin_object()
      .key("domain").text(r.domain)
      .key("request_id").text(r.request_id)
      .key("intent_digest").text(r.intent_digest)
      .key("outcome");
  write_outcome(w, r.outcome);
  w.key("recorded_at").u64(r.recorded_at).key("signature").text(r.signature).end_object();
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  // The bound is inclusive: a text of exactly 32,768 bytes passes, one more byte is refused.
  if (text->size() > kMaxRentalExtensionCompletionBytes) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return std::move(*text);
}

Json rental_extension_completion_to_value(const ExtensionCompletion& r) {
  Json v = Json::object();
  v["domain"] = r.domain;
  v["request_id"] = r.request_id;
  v["intent_digest"] = r.intent_digest;
  v["outcome"] = outcome_to_value(r.outcome);
  v["recorded_at"] = r.recorded_at;
  v["signature"] = r.signature;
  return v;
}

const SignedRecordKind<ExtensionCompletion>& rental_extension_completion_kind() {
  using Kind = SignedRecordKind<ExtensionCompletion>;
  // Static storage keeps the returned reference valid for the whole run. The member pointer tells
  // the kind which field holds the signature, the one left out of the signed bytes.
  static constexpr auto kind = Kind::tree<&rental_extension_completion_to_value>(&ExtensionCompletion::signature);
  return kind;
}

// Returns the signature text alone; the record is const, so its signature field stays as it was,
// and the outcome is not checked.
ProfileResult<std::string> sign_rental_extension_completion(const ExtensionCompletion& r,
                                                            const Ed25519KeyPair& key) {
  return rental_extension_completion_kind().signature_of(r, key);
}

bool extension_outcome_allowed(const PendingExtension& pending, const ExtensionOutcome& outcome,
                               std::uint64_t recorded_at) {
  const ExtensionStage stage = pending.stage;
  return std::visit(
      Overloaded{
          [&](const ExtensionNotSent& o) {
            // A pending record that already has a provider_nonce cannot end as not sent, even
            // while its stage is still Prepared.
            if (stage != ExtensionStage::Prepared || pending.provider_nonce) return false;
            // Only Expired depends on the time. With expires_at 1000, a completion recorded at
            // 1000 is allowed and one at 999 is refused; the other reasons pass at either time.
            return o.reason != ExtensionNotSentReason::Expired ||
                   recorded_at >= pending.token.expires_at;
          },
          [&](const ExtensionRejected& o) {
            return stage == ExtensionStage::Claimed && is_final_refusal(o.status);
          },
          [&](const ExtensionUncertain&) {
            // The reason inside the outcome plays no part; the stage alone decides.
            return stage == ExtensionStage::Armed || stage == ExtensionStage::Claimed;
          },
          [&](const ExtensionVerified& o) {
            return stage == ExtensionStage::Claimed &&
                   check_rental_extension_observation(pending.token, o.readback, recorded_at) ==
                       RentalExtensionObservation::Applied;
          },
      },
      outcome);
}

ProfileStatus verify_rental_extension_completion(const ExtensionCompletion& r,
                                                 const PendingExtension& pending,
                                                 const InstallationVerifier& verifier) {
  // The pending record is checked first because its token is what the completion is compared
  // against below.
  BW_TRY_STATUS(verify_rental_extension_pending(pending, verifier));
  if (r.domain != kRentalExtensionCompletedDomain || r.request_id != pending.token.request_id ||
      r.intent_digest != pending.token.intent_digest || r.recorded_at == 0 ||
      !extension_outcome_allowed(pending, r.outcome, r.recorded_at)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return rental_extension_completion_kind().verify_signature(r, verifier);
}

ProfileResult<ExtensionCompletion> make_rental_extension_completion(
    const PendingExtension& pending, const ExtensionOutcome& outcome, std::uint64_t recorded_at,
    const Ed25519KeyPair& key, const InstallationVerifier& verifier) {
  BW_TRY_STATUS(verify_rental_extension_pending(pending, verifier));
  // Verification would refuse 0 with the same kind; testing here avoids signing a record that
  // cannot pass.
  if (recorded_at == 0) return profile_error(ProfileErrorKind::Binding);
  ExtensionCompletion r;
  r.domain = kRentalExtensionCompletedDomain;
  r.request_id = pending.token.request_id;
  r.intent_digest = pending.token.intent_digest;
  r.outcome = outcome;
  r.recorded_at = recorded_at;
  // The kind's check takes just a record and a verifier, so the lambda supplies the pending
  // record. An outcome that the pending stage does not allow is therefore refused here, through
  // sign, with Binding.
  const auto verify = [&pending](const ExtensionCompletion& record,
                                 const InstallationVerifier& with) {
    return verify_rental_extension_completion(record, pending, with);
  };
  BW_TRY_STATUS(rental_extension_completion_kind().sign(r, key, verifier, verify));
  return r;
}

}  // namespace bw
