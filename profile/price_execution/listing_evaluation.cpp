// The listing form of an execution: prepared by a PreparedListingV2 payload
// whose authority is a prepared listing execution of protocol version 2.

#include <string>

#include "core/dispatch/pending_decode.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing_update/permit_authority.h"
#include "core/util/sha.h"
#include "profile/price_execution/evaluation_support.h"
#include "profile/price_execution/listing_checks.h"
#include "profile/price_execution/open_price_execution.h"

namespace bw {

namespace {

using Phase = ExecutionPhase;

Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

// Ties the Prepared payload, the authority decoded from it and the caller's three identifiers
// together. The authority digest is taken over the text as stored, so a re-encoded authority with
// the same meaning would not match. The previous digest must be empty because Prepared is the
// first link of the chain. The rig id is compared as decimal text: rig 42 matches "42" but not
// "042".
bool prepared_matches(const PreparedListingV2Payload& p, const PreparedListingExecutionV2& e,
                      std::string_view authority_text, const Envelope& prepared,
                      std::string_view execution_id, std::string_view key_hash,
                      std::string_view rig_id) {
  const PreparedListingAuthorityV2& a = e.listing_authority;
  return prepared.previous_digest.empty() && prepared.execution_id == execution_id &&
         p.key_hash == key_hash && sha256_hex(authority_text) == p.authority_digest &&
         e.execution_id == execution_id && listing_operations_equal(a.operation, p.operation) &&
         compare_listing_snapshots(a.before_snapshot, p.before_snapshot) &&
         p.before_snapshot_digest == a.before_snapshot_digest &&
         p.item_digest == a.item_digest && p.body_digest == a.body_digest &&
         p.paid_rental_fingerprint_digest == a.paid_rental_fingerprint_digest &&
         std::to_string(a.before_snapshot.rig_id) == rig_id;
}

// A request that does not decode under the installation's public key becomes an empty result,
// which the callers turn into Binding; the decoder's own error is dropped.
std::optional<Pending> decode_pending(const JournalBytes& bytes,
                                      const InstallationVerifier& verifier) {
  auto record = decode_pending_record(journal_bytes_view(bytes), verifier.public_key());
  if (!record.ok()) return std::nullopt;
  return std::move(record).value();
}

// One scale for the plain terminal payload, which names its outcome, and the three payload types
// that imply theirs. None stands for no terminal.
enum class TerminalKind : std::uint8_t { None, Settled, AttemptedNotApplied, Observed, NotSent };

TerminalKind kind_of_outcome(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::Settled: return TerminalKind::Settled;
    case TerminalOutcome::AttemptedNotApplied: return TerminalKind::AttemptedNotApplied;
    case TerminalOutcome::ObservedAfterUnknown: return TerminalKind::Observed;
    case TerminalOutcome::NotSent: return TerminalKind::NotSent;
  }
  // Reached only by a value outside the enumeration. The receipt switch passes nothing for None,
  // so such a terminal ends as Binding and is not mistaken for an absent one.
  return TerminalKind::None;
}

}  // namespace

// Judges the contents of each phase first and the combination of phases last, then derives the
// state from that combination. Every refusal is Binding except a broken phase chain, which keeps
// the error of check_phase_chain. Because structure comes last, the content checks also run on
// combinations that are refused further down.
ProfileResult<OpenPriceExecution> evaluate_listing_execution(std::string_view execution_id,
                                                             std::string_view key_hash,
                                                             std::string_view rig_id,
                                                             DecodedPhases phases,
                                                             const InstallationVerifier& verifier) {
  const auto* prepared = std::get_if<PreparedListingV2Payload>(&phases.prepared.payload);
  if (prepared == nullptr) return binding();
  const std::string authority_text(journal_bytes_view(prepared->authority));
  auto decoded = decode_prepared_listing_execution(authority_text);
  if (!decoded.ok()) return binding();
  // Held by shared pointer so that the result can own the decoded execution without a copy; e
  // stays a valid reference when the pointer is moved at the end, since the object itself does not
  // move.
  auto execution = std::make_shared<const PreparedListingExecutionV2>(std::move(decoded).value());
  const PreparedListingExecutionV2& e = *execution;
  // An Armed phase is refused outright: the listing form goes from Prepared to ClaimStarted.
  if (!prepared_matches(*prepared, e, authority_text, phases.prepared, execution_id, key_hash,
                        rig_id) ||
      later_phase(phases, Phase::Armed)) {
    return binding();
  }
  auto latest = check_phase_chain(phases, execution_id);
  if (!latest.ok()) return Err{latest.error()};

  const auto& claim_started_cell = later_phase(phases, Phase::ClaimStarted);
  const auto& server_claim_cell = later_phase(phases, Phase::ServerClaim);
  const auto& provider_claim_cell = later_phase(phases, Phase::ProviderClaim);
  const auto& write_outcome_cell = later_phase(phases, Phase::WriteOutcome);
  const auto& readback_cell = later_phase(phases, Phase::Readback);
  const auto& settlement_cell = later_phase(phases, Phase::Settlement);
  const auto& terminal_cell = later_phase(phases, Phase::Terminal);

  // The claim request.
  const ClaimStartedPayload* claim_started = nullptr;
  // Kept outside the block because the check context further down points at the decoded request.
  std::optional<Pending> claim_request;
  if (claim_started_cell) {
    claim_started = phase_payload<ClaimStartedPayload>(claim_started_cell);
    if (claim_started == nullptr) return binding();
    claim_request = decode_pending(claim_started->request, verifier);
    // The request kind in the payload must agree with the operation in the request itself. A
    // Dispatch kind around a "pricing_not_sent" request is refused, so the state derived from the
    // kind below cannot contradict what was signed for.
    const std::string_view operation =
        claim_started->request_kind == ClaimRequestKind::Dispatch ? "pricing_claim"
                                                                  : "pricing_not_sent";
    if (!claim_request || pending_operation(*claim_request) != operation ||
        !check_stage_binding(*claim_request, e)) {
      return binding();
    }
  }

  // The server claim and the provider claim.
  Json claim;  // null without a server claim
  // Set when the claim came in the recovered form. It rules out a provider claim below, so a
  // recovered claim cannot lead on to one.
  bool recovered = false;
  if (server_claim_cell) {
    const JournalBytes* claim_bytes = nullptr;
    if (const auto* s = phase_payload<ServerClaimPayload>(server_claim_cell)) {
      claim_bytes = &s->claim;
    } else if (const auto* r = phase_payload<RecoveredServerClaimPayload>(server_claim_cell)) {
      claim_bytes = &r->claim;
      recovered = true;
    }
    // Still null when the cell holds some other payload type, which is refused here.
    if (claim_bytes == nullptr) return binding();
    auto value = parse_record_bytes(*claim_bytes);
    if (!value) return binding();
    claim = std::move(*value);
  }
  // Built only after the claim and the request have their final values. The request pointer is
  // null when no claim was started; a later phase without a claim start is refused only in the
  // structure step.
  const ListingCheckContext context{e, claim, claim_request ? &*claim_request : nullptr};
  if (server_claim_cell && !check_server_claim(context)) return binding();
  if (provider_claim_cell &&
      (recovered || !check_listing_provider_claim(provider_claim_cell->payload, *prepared))) {
    return binding();
  }

  const StoredListingOutcome* write_outcome = nullptr;
  if (write_outcome_cell) {
    if (!check_listing_write_outcome(write_outcome_cell->payload)) return binding();
    // std::get cannot throw here as long as check_listing_write_outcome accepts no other payload
    // type; a looser check would have to change this line too.
    write_outcome = &std::get<ListingV2WriteOutcomePayload>(write_outcome_cell->payload).outcome;
  }
  if (readback_cell && !check_readback_record(readback_cell->payload)) return binding();

  const SettlementPayload* settlement = nullptr;
  if (settlement_cell) {
    // Kept for the terminal, whose receipt must repeat these same settlement bytes.
    settlement = phase_payload<SettlementPayload>(settlement_cell);
    if (settlement == nullptr) return binding();
    auto value = parse_record_bytes(settlement->settlement);
    if (!value || !check_settlement(context, *value)) return binding();
  }

  // The terminal.
  TerminalKind terminal = TerminalKind::None;
  // Tells a PostClaimNotSentPayload from a plain terminal with the NotSent outcome. Both give
  // TerminalKind::NotSent, but the first belongs to a Dispatch claim and the second to a NotSent
  // claim.
  bool post_claim_not_sent = false;
  if (terminal_cell) {
    // Stays null for a plain terminal, which carries no request of its own; the three other forms
    // set both pointers.
    const JournalBytes* own_request_bytes = nullptr;
    const JournalBytes* receipt_bytes = nullptr;
    if (const auto* t = phase_payload<TerminalPayload>(terminal_cell)) {
      terminal = kind_of_outcome(t->outcome);
      receipt_bytes = &t->receipt;
    } else if (const auto* n = phase_payload<PostClaimNotSentPayload>(terminal_cell)) {
      terminal = TerminalKind::NotSent;
      post_claim_not_sent = true;
      own_request_bytes = &n->request;
      receipt_bytes = &n->receipt;
    } else if (const auto* a = phase_payload<AttemptedNotAppliedPayload>(terminal_cell)) {
      terminal = TerminalKind::AttemptedNotApplied;
      own_request_bytes = &a->request;
      receipt_bytes = &a->receipt;
    } else if (const auto* o = phase_payload<ObservedAfterUnknownPayload>(terminal_cell)) {
      terminal = TerminalKind::Observed;
      own_request_bytes = &o->request;
      receipt_bytes = &o->receipt;
    } else {
      return binding();
    }
    std::optional<Pending> own_request;
    Json own_request_value;
    if (own_request_bytes != nullptr) {
      // The bytes are read twice on purpose: once as a decoded request checked with the
      // installation's key, once as the plain record value that the reason and evidence checks
      // take.
      own_request = decode_pending(*own_request_bytes, verifier);
      auto value = parse_record_bytes(*own_request_bytes);
      if (!own_request || !value) return binding();
      own_request_value = std::move(*value);
      // Starts false, so a terminal kind without a case here is refused.
      bool bound = false;
      switch (terminal) {
        case TerminalKind::NotSent:
          // After a server claim only the interrupted form naming it; after
          // a claim that was never answered only a before-claim form.
          bound = check_not_sent_request(*own_request, e) &&
                  (server_claim_cell ? check_not_sent_reason(own_request_value)
                                     : is_valid_not_sent_before_claim(*own_request, e));
          break;
        case TerminalKind::AttemptedNotApplied:
          bound = check_attempt_not_applied_request(*own_request, e);
          break;
        case TerminalKind::Observed:
          bound = check_observed_after_unknown_request(*own_request, e);
          break;
        default: break;
      }
      if (!bound) return binding();
    }
    if (terminal == TerminalKind::Settled) {
      // A settled receipt must equal the stored settlement byte for byte. That settlement has
      // already been parsed and checked, so the receipt needs no check of its own.
      if (settlement == nullptr || settlement->settlement != *receipt_bytes) return binding();
    } else {
      auto receipt = parse_record_bytes(*receipt_bytes);
      if (!receipt) return binding();
      bool passes = false;
      switch (terminal) {
        case TerminalKind::AttemptedNotApplied:
          passes = check_attempt_not_applied_evidence(context, *receipt, own_request_value,
                                                      write_outcome);
          break;
        case TerminalKind::Observed:
          passes = check_observed_after_unknown_evidence(context, *receipt, write_outcome);
          break;
        case TerminalKind::NotSent:
          // The request is null for a plain NotSent terminal; the request of the claim start then
          // reaches the check only through the context.
          passes = check_not_sent_evidence(context, *receipt,
                                           own_request ? &*own_request : nullptr,
                                           own_request_value);
          break;
        default: break;
      }
      if (!passes) return binding();
    }
  }

  // Structure and state.
  ExecutionState state = ExecutionState::PreparedOnly;
  // True if any phase after ClaimStarted is present. Without a claim start such a phase has
  // nothing to answer, so the only state left is PreparedOnly.
  const bool after_claim_started = server_claim_cell || provider_claim_cell ||
                                   write_outcome_cell || readback_cell || settlement_cell ||
                                   terminal_cell;
  if (claim_started == nullptr) {
    if (after_claim_started) return binding();
    state = ExecutionState::PreparedOnly;
  } else if (claim_started->request_kind == ClaimRequestKind::NotSent) {
    // The stage's own not-sent request is the one its terminal answers.
    if (server_claim_cell || provider_claim_cell || write_outcome_cell || readback_cell ||
        settlement_cell || post_claim_not_sent) {
      return binding();
    }
    // None can only mean an absent terminal here, since a terminal of unknown outcome was refused
    // above. A NotSent claim therefore ends either open as ClaimStarted or closed as
    // TerminalNotSent.
    if (terminal == TerminalKind::None) {
      state = ExecutionState::ClaimStarted;
    } else if (terminal == TerminalKind::NotSent) {
      state = ExecutionState::TerminalNotSent;
    } else {
      return binding();
    }
  } else if (post_claim_not_sent) {
    // With or without a server claim, but never past it: the write is only
    // ever sent after the provider claim.
    if (provider_claim_cell || write_outcome_cell || readback_cell || settlement_cell) {
      return binding();
    }
    state = ExecutionState::TerminalNotSent;
  } else {
    // From here the claim is a Dispatch one without a post-claim not-sent terminal. Which cells
    // may stand beside which is judged from their presence alone; the switch then matches the
    // terminal to the write outcome.
    const DispatchedCells cells{server_claim_cell.has_value(), provider_claim_cell.has_value(),
                                write_outcome_cell.has_value(), readback_cell.has_value(),
                                settlement_cell.has_value(),    terminal_cell.has_value()};
    if (!dispatched_cells_in_order(cells)) return binding();
    // Matters only while no terminal exists. With a ListingUnknown outcome and no terminal, for
    // example, open_dispatched_state receives true and picks the open state from that and the
    // cells.
    const bool unknown = write_outcome && std::holds_alternative<ListingUnknown>(*write_outcome);
    const bool refused = write_outcome && std::holds_alternative<ListingAttemptNotApplied>(*write_outcome);
    switch (terminal) {
      case TerminalKind::Settled:
        if (!settlement_cell) return binding();
        state = ExecutionState::TerminalSettled;
        break;
      case TerminalKind::AttemptedNotApplied:
        // The terminal claims that the attempt was not applied, so the write outcome must say the
        // same, and a settlement would contradict it.
        if (settlement_cell || !refused) return binding();
        state = ExecutionState::TerminalAttemptedNotApplied;
        break;
      case TerminalKind::Observed:
        // Which write outcomes leave room for a later observation is decided by
        // allows_observed_after_unknown; a missing outcome does not count as unknown.
        if (settlement_cell || !write_outcome || !allows_observed_after_unknown(*write_outcome)) return binding();
        state = ExecutionState::TerminalObservedAfterUnknown;
        break;
      // A plain NotSent terminal cannot close a Dispatch claim; that takes the post-claim form
      // handled above.
      case TerminalKind::NotSent: return binding();
      case TerminalKind::None: state = open_dispatched_state(cells, unknown); break;
    }
  }
  // Copied before phases is moved into the result. Pointers taken from phases above, such as
  // prepared, must not be used after that move.
  const Envelope latest_copy = **latest;
  OpenPriceExecution out = assemble_execution(ExecutionKind::Listing, key_hash, rig_id,
                                              std::move(phases), latest_copy, state);
  out.listing = std::move(execution);
  return out;
}

}  // namespace bw
