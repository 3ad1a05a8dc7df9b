// The marketplace write's outcome, as the phase after the service's claim.
#include <string>

#include "core/listing_update/attempt_evidence.h"
#include "core/util/hex.h"
#include "profile/operations/pricing/phase_recorder.h"
#include "core/pricing/pricing_reply_text.h"

namespace bw {
namespace {

// The stored outcome of a marketplace write; none refuses it (Binding).
std::optional<StoredListingOutcome> map_write_report(const OpenPriceExecution& execution,
                                                     const ListingWriteReport& report) {
  // This dereference relies on the caller: the precondition in record_listing_write_outcome checks
  // listing before it calls this function.
  const PreparedListingExecutionV2& prepared = *execution.listing;
  if (const auto* failure = std::get_if<ListingWriteFailure>(&report)) {
    switch (failure->kind) {
      case 1: return StoredListingOutcome{ListingAuthentication{}};
      case 3: return StoredListingOutcome{ListingRateLimited{failure->retry_after_seconds}};
      case 10: return StoredListingOutcome{ListingRejected{}};
      // Four failure kinds share the Unknown outcome, so the stored phase does not tell them
      // apart. A kind without a case here yields no outcome, which the caller reports as Binding
      // before a phase is signed.
      case 0:
      case 9:
      case 11:
      case 12: return StoredListingOutcome{ListingUnknown{}};
      default: return std::nullopt;
    }
  }
  const ListingWriteOutcome& answer = std::get<ListingWriteOutcome>(report);
  if (answer.result == ListingWriteResult::Written) {
    // The numeric rig id is compared as decimal text, so 42 matches only a binding that holds
    // exactly "42", not "042". The answer must also name the prepared body digest and carry a
    // well-formed response digest, since that digest is what gets stored.
    if (std::to_string(answer.rig_id) != prepared.binding.rig_id ||
        answer.request_body_digest != prepared.listing_authority.body_digest ||
        !is_digest_text(answer.response_digest)) {
      return std::nullopt;
    }
    return StoredListingOutcome{ListingSubmitted{answer.response_digest}};
  }
  // A result other than Written needs the marketplace's answer as evidence; without it no outcome
  // is formed.
  if (!answer.answer) return std::nullopt;
  // The claim id comes from the claim stored in the journal, in either its direct or its recovered
  // form, not from the report.
  const JournalBytes* claim_bytes = stored_server_claim(execution);
  if (claim_bytes == nullptr) return std::nullopt;
  auto claim = read_pricing_reply_text(std::string_view(reinterpret_cast<const char*>(claim_bytes->data()),
                                                  claim_bytes->size()));
  // The order matters: the value must be an object before it is searched for claim_id, and
  // claim_id must be a string before it is converted below.
  if (!claim || !claim->is_object() || !claim->contains("claim_id") || !(*claim)["claim_id"].is_string()) {
    return std::nullopt;
  }
  // The evidence digest covers the answer together with the execution, claim, permit, authority
  // and body identifiers, which binds it to this one attempt.
  auto digest = build_attempt_not_applied_evidence(*answer.answer, prepared.execution_id,
                                                   (*claim)["claim_id"].get<std::string>(), prepared.permit_id,
                                                   prepared.listing_authority_digest,
                                                   prepared.listing_authority.body_digest);
  if (!digest) return std::nullopt;
  return StoredListingOutcome{ListingAttemptNotApplied{*answer.answer, *digest}};
}

}  // namespace

StorageResult<PhaseResult> record_listing_write_outcome(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      std::string_view execution_id,
                                                      const ListingWriteReport& report, std::uint64_t recorded_at) {
  // Filled by the precondition and read by the builder. This works because run_recorder calls the
  // precondition first and stops on its error, so outcome holds a value whenever build runs.
  std::optional<StoredListingOutcome> outcome;
  Recorder r;
  r.precondition = [&](const OpenPriceExecution& e) -> StorageStatus {
    // No recorded check is set, so a call for an execution in another state gets Binding, not the
    // phase already stored.
    if (!e.is_listing() || !e.listing || e.state != ExecutionState::ProviderClaimRecorded) {
      return storage_binding();
    }
    outcome = map_write_report(e, report);
    if (!outcome) return storage_binding();
    return Ok<StorageError>();
  };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return sign_price_state_envelope(e, ExecutionPhase::WriteOutcome, recorded_at,
                                     ListingV2WriteOutcomePayload{*outcome}, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

}  // namespace bw
