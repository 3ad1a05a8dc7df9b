// The price-authority form of an execution: prepared by a Prepared payload
// whose authority is a provider-price authority. No operation starts one any
// more; stored ones are still read, judged and shown.

#include <cstdint>

#include "core/pricing/claim_request.h"
#include "core/protocol/value_formats.h"
#include "profile/price_journal/entries/journal_entry_checks.h"
#include "profile/price_journal/execution/evaluation_support.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw {

namespace {

// Each filled later phase holds the payload its column allows, and passes
// that payload's own check.
bool phase_payloads_pass(const DecodedPhases& phases) {
  // `later` leaves out Prepared, which has its own member, so index i stands for phase i + 1.
  // Index 0 is the phase right after Prepared.
  for (std::size_t i = 0; i < phases.later.size(); ++i) {
    const auto& cell = phases.later[i];
    if (!cell) continue;
    const Payload& p = cell->payload;
    // Starts false, so a filled cell passes when its own case finds the right payload and accepts
    // it. A payload of another column's type leaves it false and fails the row.
    bool ok = false;
    switch (static_cast<ExecutionPhase>(i + 1)) {
      case ExecutionPhase::Armed: ok = !armed_entry_invalid(*cell); break;
      case ExecutionPhase::ClaimStarted: {
        const auto* c = std::get_if<ClaimStartedPayload>(&p);
        // The size limits are applied here, before evaluate_authority_execution hands these bytes
        // to a request decoder.
        ok = c != nullptr && !c->request.empty() && c->request.size() <= kMaxPriceEnvelopeBytes;
        break;
      }
      case ExecutionPhase::ServerClaim:
        // Two payload types may fill this column. A variant holds one alternative at a time, so at
        // most one of the two tests sets `ok`, and a third type leaves it false.
        if (const auto* s = std::get_if<ServerClaimPayload>(&p)) ok = !s->claim.empty();
        if (const auto* r = std::get_if<RecoveredServerClaimPayload>(&p)) ok = !r->claim.empty();
        break;
      case ExecutionPhase::ProviderClaim: ok = !provider_claim_entry_invalid(*cell); break;
      case ExecutionPhase::WriteOutcome: ok = std::holds_alternative<WriteOutcomePayload>(p); break;
      case ExecutionPhase::Readback: {
        const auto* r = std::get_if<ReadbackPayload>(&p);
        ok = r != nullptr && is_valid_opaque_id(r->reconciliation_id);
        break;
      }
      case ExecutionPhase::Settlement: {
        const auto* s = std::get_if<SettlementPayload>(&p);
        ok = s != nullptr && !s->settlement.empty();
        break;
      }
      case ExecutionPhase::Terminal: {
        const auto* t = std::get_if<TerminalPayload>(&p);
        ok = t != nullptr && !t->receipt.empty();
        break;
      }
      case ExecutionPhase::Prepared: break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Decodes the authority and matches it to the row's identity, then checks the chain, the payloads
// and the claim request, and last derives the state from which cells are filled. The state
// branches rely on the earlier checks having passed. A refusal made here is Binding, while an
// error from check_phase_chain is passed on as it comes.
ProfileResult<OpenPriceExecution> evaluate_authority_execution(
    std::string_view execution_id, std::string_view key_hash, std::string_view rig_id,
    DecodedPhases phases, const InstallationVerifier& verifier, PhaseDigests* digests) {
  const auto* prepared = std::get_if<PreparedPayload>(&phases.prepared.payload);
  if (prepared == nullptr) return profile_binding();
  auto decoded = decode_prepared_authority(journal_bytes_view(prepared->authority));
  if (!decoded.ok()) return profile_binding();
  auto authority = std::make_shared<const PreparedAuthority>(std::move(decoded).value());
  // The price must equal its own parsed form, so a text that parses but is spelled differently
  // from the canonical one is refused.
  const auto canonical_price = parse_decimal_scaled_e12(prepared->prewrite_price);
  // Prepared is the first link, so it may name no previous digest. The execution id must agree in
  // the envelope, the authority and the argument, the rig id in the authority and the argument,
  // and the key hash must be 64 characters long and equal to the one asked for.
  if (!phases.prepared.previous_digest.empty() || phases.prepared.execution_id != execution_id ||
      authority->execution_id != execution_id || authority->rig_id != rig_id ||
      prepared->key_hash.size() != 64 || prepared->key_hash != key_hash ||
      !canonical_price.ok() || *canonical_price != prepared->prewrite_price) {
    return profile_binding();
  }
  // `latest` points into `phases`, so `phases` must stay unmoved until the envelope has been
  // copied below. When `digests` is given it is filled here, and a later refusal in this function
  // leaves it filled.
  BW_TRY(auto latest, check_phase_chain(phases, execution_id, digests));
  if (!phase_payloads_pass(phases)) return profile_binding();

  // Since phase_payloads_pass has succeeded, null here means the ClaimStarted cell is empty, not
  // that it holds another payload.
  const auto* claim_started = phase_payload<ClaimStartedPayload>(
      later_phase(phases, ExecutionPhase::ClaimStarted));
  if (claim_started != nullptr) {
    const std::string_view request = journal_bytes_view(claim_started->request);
    // The request kind picks the decoder. Both decoders get the prepared authority and the
    // installation's public key, so the stored request is checked against this very execution.
    const bool valid =
        claim_started->request_kind == ClaimRequestKind::Dispatch
            ? decode_claim_request(request, *authority, verifier.public_key()).ok()
            : decode_not_sent_request(request, *authority, verifier.public_key()).ok();
    if (!valid) return profile_binding();
  }

  const bool armed = later_phase(phases, ExecutionPhase::Armed).has_value();
  const bool server_claim = later_phase(phases, ExecutionPhase::ServerClaim).has_value();
  const bool provider_claim = later_phase(phases, ExecutionPhase::ProviderClaim).has_value();
  const bool write_outcome = later_phase(phases, ExecutionPhase::WriteOutcome).has_value();
  const bool readback = later_phase(phases, ExecutionPhase::Readback).has_value();
  const bool settlement = later_phase(phases, ExecutionPhase::Settlement).has_value();
  const auto* terminal = phase_payload<TerminalPayload>(later_phase(phases, ExecutionPhase::Terminal));
  const bool not_sent_kind =
      claim_started != nullptr && claim_started->request_kind == ClaimRequestKind::NotSent;
  // True when anything beyond Armed is filled, the claim start included. The first two branches
  // below use it to refuse cells that lack the step they build on.
  const bool after_armed = claim_started != nullptr || server_claim || provider_claim ||
                           write_outcome || readback || settlement || terminal != nullptr;

  ExecutionState state = ExecutionState::PreparedOnly;
  // A dispatch claim needs Armed before it, a not-sent claim does not. Prepared plus a NotSent
  // claim start skips this branch and ends as ClaimStarted, while Prepared plus a Dispatch claim
  // start is Binding.
  if (!armed && !not_sent_kind) {
    if (after_armed) return profile_binding();
    state = ExecutionState::PreparedOnly;
  } else if (claim_started == nullptr) {
    if (after_armed) return profile_binding();
    state = armed ? ExecutionState::Armed : ExecutionState::PreparedOnly;
  } else if (not_sent_kind) {
    // A not-sent claim can be followed by nothing but a terminal, and that terminal must have the
    // NotSent outcome.
    if (server_claim || provider_claim || write_outcome || readback || settlement) {
      return profile_binding();
    }
    if (terminal == nullptr) {
      state = ExecutionState::ClaimStarted;
    } else if (terminal->outcome == TerminalOutcome::NotSent) {
      state = ExecutionState::TerminalNotSent;
    } else {
      return profile_binding();
    }
  } else {
    const DispatchedCells cells{server_claim, provider_claim, write_outcome, readback, settlement,
                                terminal != nullptr};
    // dispatched_cells_in_order accepts a terminal after a readback with no settlement, but this
    // form also needs the settlement. A server claim, readback and terminal alone pass the order
    // check and are refused by the last test.
    if ((terminal != nullptr && terminal->outcome == TerminalOutcome::NotSent) ||
        !dispatched_cells_in_order(cells) || (readback && terminal != nullptr && !settlement)) {
      return profile_binding();
    }
    if (terminal != nullptr) {
      if (terminal->outcome != TerminalOutcome::Settled) return profile_binding();
      state = ExecutionState::TerminalSettled;
    } else {
      // False because this form does not tell an unknown write outcome apart: a latest cell of
      // write outcome gives WriteOutcomeRecorded.
      state = open_dispatched_state(cells, false);
    }
  }
  // Copied before the move below, which would otherwise empty the envelope that `latest` points
  // at.
  const Envelope latest_copy = *latest;
  OpenPriceExecution out = assemble_execution(ExecutionKind::PriceAuthority, key_hash, rig_id,
                                              std::move(phases), latest_copy, state);
  // assemble_execution does not set the authority, so it is attached afterwards.
  out.price_authority = std::move(authority);
  return out;
}

}  // namespace bw
