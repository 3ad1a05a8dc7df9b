// The listing form of an execution: prepared by a PreparedListingV2 payload
// whose authority is a prepared listing execution of protocol version 2.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/dispatch/pending_decode.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing_update/permit_authority.h"
#include "core/util/sha.h"
#include "profile/price_journal/execution/evaluation_support.h"
#include "profile/price_journal/execution/listing_checks.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw {

namespace {

// Ties the row's columns, the prepared envelope, its payload and the decoded authority to one
// another; a single mismatch refuses the row. The empty previous_digest makes the prepared record
// the start of the chain. The rig id is compared as std::to_string text, so for rig 42 a column
// holding "042" does not match.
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

// Drops the decoder's error detail: the callers only need to know that the record is unusable, and
// they turn an empty result into a Binding failure.
std::optional<Pending> decode_pending(const JournalBytes& bytes,
                                      const InstallationVerifier& verifier) {
  auto record = decode_pending_record(journal_bytes_view(bytes), verifier.public_key());
  if (!record.ok()) return std::nullopt;
  return std::move(record).value();
}

enum class TerminalKind : std::uint8_t { None, Settled, AttemptedNotApplied, Observed, NotSent };

// The return after the switch is reached only by a value outside the four enumerators. The
// resulting None then fails in terminal_evidence_holds, so a terminal that is present can't pass
// as an absent one.
TerminalKind kind_of_outcome(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::Settled: return TerminalKind::Settled;
    case TerminalOutcome::AttemptedNotApplied: return TerminalKind::AttemptedNotApplied;
    case TerminalOutcome::ObservedAfterUnknown: return TerminalKind::Observed;
    case TerminalOutcome::NotSent: return TerminalKind::NotSent;
  }
  return TerminalKind::None;
}

// The later records of one execution, each absent until it is journaled.
struct ListingCells {
  const std::optional<Envelope>& claim_started;
  const std::optional<Envelope>& server_claim;
  const std::optional<Envelope>& provider_claim;
  const std::optional<Envelope>& write_outcome;
  const std::optional<Envelope>& readback;
  const std::optional<Envelope>& settlement;
  const std::optional<Envelope>& terminal;
};

// The cells are references, not copies, so they can be used only while `phases` stays in place.
// evaluate_listing_execution therefore moves `phases` away only once the state is known.
ListingCells cells_of(const DecodedPhases& phases) {
  return {later_phase(phases, ExecutionPhase::ClaimStarted), later_phase(phases, ExecutionPhase::ServerClaim),
          later_phase(phases, ExecutionPhase::ProviderClaim), later_phase(phases, ExecutionPhase::WriteOutcome),
          later_phase(phases, ExecutionPhase::Readback),      later_phase(phases, ExecutionPhase::Settlement),
          later_phase(phases, ExecutionPhase::Terminal)};
}

// The prepared record's payload and the listing execution its authority
// decodes to, when both name this execution, key and rig.
struct PreparedListing {
  // Points into the prepared envelope inside the caller's DecodedPhases, whereas `execution` is
  // owned here and outlives a move of the phases.
  const PreparedListingV2Payload* payload = nullptr;
  std::shared_ptr<const PreparedListingExecutionV2> execution;
};

std::optional<PreparedListing> read_prepared_listing(const DecodedPhases& phases, std::string_view execution_id,
                                                     std::string_view key_hash, std::string_view rig_id) {
  const auto* prepared = std::get_if<PreparedListingV2Payload>(&phases.prepared.payload);
  if (prepared == nullptr) return std::nullopt;
  // One text is both decoded here and hashed in prepared_matches, so authority_digest covers
  // exactly the bytes the execution was decoded from.
  const std::string authority_text(journal_bytes_view(prepared->authority));
  auto decoded = decode_prepared_listing_execution(authority_text);
  if (!decoded.ok()) return std::nullopt;
  auto execution = std::make_shared<const PreparedListingExecutionV2>(std::move(decoded).value());
  // A listing execution has no Armed phase, so a filled Armed cell refuses the row even when the
  // prepared record itself matches. Later steps rely on this and don't look at that cell again.
  if (!prepared_matches(*prepared, *execution, authority_text, phases.prepared, execution_id, key_hash, rig_id) ||
      later_phase(phases, ExecutionPhase::Armed)) {
    return std::nullopt;
  }
  return PreparedListing{prepared, std::move(execution)};
}

// The claim request a ClaimStarted record holds, bound to the execution;
// both empty without that record.
struct StartedClaimRequest {
  const ClaimStartedPayload* started = nullptr;
  std::optional<Pending> request;
};

// Three results are possible: an empty StartedClaimRequest when there is no record, a filled one
// when the request is bound to the execution, and nullopt for a record that fails. Callers must
// not take the first for the last.
std::optional<StartedClaimRequest> read_claim_request(const std::optional<Envelope>& cell,
                                                      const PreparedListingExecutionV2& e,
                                                      const InstallationVerifier& verifier) {
  StartedClaimRequest out;
  if (!cell) return out;
  out.started = phase_payload<ClaimStartedPayload>(cell);
  if (out.started == nullptr) return std::nullopt;
  out.request = decode_pending(out.started->request, verifier);
  // The payload's request_kind and the pending record's own operation must agree. For example, a
  // payload marked Dispatch that carries a "pricing_not_sent" record is refused, so listing_state
  // can later branch on request_kind alone.
  const std::string_view operation =
      out.started->request_kind == ClaimRequestKind::Dispatch ? "pricing_claim" : "pricing_not_sent";
  // The emptiness test has to stay first, as the two checks after it dereference the request.
  if (!out.request || pending_operation(*out.request) != operation || !check_stage_binding(*out.request, e)) {
    return std::nullopt;
  }
  return out;
}

// The server's claim (null without a ServerClaim record) and whether it was
// recovered rather than answered.
struct RecordedServerClaim {
  Json claim;
  bool recovered = false;
};

// As in read_claim_request, a missing cell gives a default result and nullopt means failure. Both
// payload forms lead to the same claim value; only the recovered form sets the flag, which
// check_dispatch_records uses to rule out a provider claim.
std::optional<RecordedServerClaim> read_server_claim(const std::optional<Envelope>& cell) {
  RecordedServerClaim out;
  if (!cell) return out;
  const JournalBytes* claim_bytes = nullptr;
  if (const auto* s = phase_payload<ServerClaimPayload>(cell)) {
    claim_bytes = &s->claim;
  } else if (const auto* r = phase_payload<RecoveredServerClaimPayload>(cell)) {
    claim_bytes = &r->claim;
    out.recovered = true;
  }
  // Still null when the cell holds a payload of neither server claim form.
  if (claim_bytes == nullptr) return std::nullopt;
  auto value = parse_record_bytes(*claim_bytes);
  if (!value) return std::nullopt;
  out.claim = std::move(*value);
  return out;
}

// The records between the server claim and the terminal, each checked
// against the claim and the prepared payload.
struct DispatchRecords {
  const StoredListingOutcome* write_outcome = nullptr;
  const SettlementPayload* settlement = nullptr;
};

// Checks the content of each record that is present and skips absent ones. Whether the combination
// and order of records is allowed is left to listing_state. The returned pointers refer into the
// cells, so they share the lifetime of the phases.
std::optional<DispatchRecords> check_dispatch_records(const ListingCells& cells, const ListingCheckContext& context,
                                                      const PreparedListingV2Payload& prepared, bool recovered) {
  if (cells.server_claim && !check_server_claim(context)) return std::nullopt;
  // A recovered server claim can't be followed by a provider claim: the row is refused whatever
  // that record holds.
  if (cells.provider_claim &&
      (recovered || !check_listing_provider_claim(cells.provider_claim->payload, prepared))) {
    return std::nullopt;
  }
  DispatchRecords out;
  if (cells.write_outcome) {
    if (!check_listing_write_outcome(cells.write_outcome->payload)) return std::nullopt;
    // std::get throws when the payload holds another alternative, so it comes only after
    // check_listing_write_outcome has accepted the payload.
    out.write_outcome = &std::get<ListingV2WriteOutcomePayload>(cells.write_outcome->payload).outcome;
  }
  if (cells.readback && !check_readback_record(cells.readback->payload)) return std::nullopt;
  if (cells.settlement) {
    out.settlement = phase_payload<SettlementPayload>(cells.settlement);
    if (out.settlement == nullptr) return std::nullopt;
    auto value = parse_record_bytes(out.settlement->settlement);
    if (!value || !check_settlement(context, *value)) return std::nullopt;
  }
  return out;
}

// What a terminal record is, with its own request (if its form has one) and
// its receipt.
struct TerminalRecord {
  TerminalKind kind = TerminalKind::None;
  bool post_claim_not_sent = false;
  // Stays null for the plain TerminalPayload form, which carries a receipt but no request. Both
  // pointers refer into the terminal envelope.
  const JournalBytes* own_request = nullptr;
  const JournalBytes* receipt = nullptr;
};

// The plain form takes its kind from the recorded outcome, while the other three forms fix it by
// their type. NotSent can come from two forms, so post_claim_not_sent keeps them apart: the plain
// one may only answer a not-sent claim request, the other only a dispatch request.
std::optional<TerminalRecord> terminal_record_of(const std::optional<Envelope>& cell) {
  TerminalRecord out;
  if (const auto* t = phase_payload<TerminalPayload>(cell)) {
    out.kind = kind_of_outcome(t->outcome);
    out.receipt = &t->receipt;
  } else if (const auto* n = phase_payload<PostClaimNotSentPayload>(cell)) {
    out.kind = TerminalKind::NotSent;
    out.post_claim_not_sent = true;
    out.own_request = &n->request;
    out.receipt = &n->receipt;
  } else if (const auto* a = phase_payload<AttemptedNotAppliedPayload>(cell)) {
    out.kind = TerminalKind::AttemptedNotApplied;
    out.own_request = &a->request;
    out.receipt = &a->receipt;
  } else if (const auto* o = phase_payload<ObservedAfterUnknownPayload>(cell)) {
    out.kind = TerminalKind::Observed;
    out.own_request = &o->request;
    out.receipt = &o->receipt;
  } else {
    return std::nullopt;
  }
  return out;
}

// The terminal's own request, decoded and parsed.
struct OwnRequest {
  std::optional<Pending> request;
  Json value;
};

// Dereferences own.request, so the caller must have decoded it first. The default also covers
// Settled, which terminal_record_of yields only from the form without a request.
bool own_request_bound(TerminalKind kind, const OwnRequest& own, const PreparedListingExecutionV2& e,
                       bool after_server_claim) {
  switch (kind) {
    case TerminalKind::NotSent:
      // After a server claim only the interrupted form naming it; after
      // a claim that was never answered only a before-claim form.
      return check_not_sent_request(*own.request, e) &&
             (after_server_claim ? check_not_sent_reason(own.value) : is_valid_not_sent_before_claim(*own.request, e));
    case TerminalKind::AttemptedNotApplied: return check_attempt_not_applied_request(*own.request, e);
    case TerminalKind::Observed: return check_observed_after_unknown_request(*own.request, e);
    default: return false;
  }
}

bool terminal_evidence_holds(const TerminalRecord& terminal, const OwnRequest& own,
                             const ListingCheckContext& context, const DispatchRecords& records) {
  // A settled terminal proves itself by repeating the settlement record's bytes. That record's
  // content was already checked in check_dispatch_records, so the receipt needs no parsing here.
  if (terminal.kind == TerminalKind::Settled) {
    return records.settlement != nullptr && records.settlement->settlement == *terminal.receipt;
  }
  auto receipt = parse_record_bytes(*terminal.receipt);
  if (!receipt) return false;
  switch (terminal.kind) {
    case TerminalKind::AttemptedNotApplied:
      return check_attempt_not_applied_evidence(context, *receipt, own.value, records.write_outcome);
    case TerminalKind::Observed:
      return check_observed_after_unknown_evidence(context, *receipt, records.write_outcome);
    case TerminalKind::NotSent:
      // For a plain terminal there is no own request: the check gets a null pointer and a default
      // Json value.
      return check_not_sent_evidence(context, *receipt, own.request ? &*own.request : nullptr, own.value);
    default: return false;
  }
}

// The terminal record, its own request bound to the execution and its
// receipt the evidence of its outcome; None without a terminal.
std::optional<TerminalRecord> read_terminal_record(const ListingCells& cells, const ListingCheckContext& context,
                                                   const DispatchRecords& records,
                                                   const InstallationVerifier& verifier) {
  // The default record has kind None, which means "still open" to the state functions; nullopt is
  // kept for a terminal that fails.
  if (!cells.terminal) return TerminalRecord{};
  auto terminal = terminal_record_of(cells.terminal);
  if (!terminal) return std::nullopt;
  OwnRequest own;
  if (terminal->own_request != nullptr) {
    own.request = decode_pending(*terminal->own_request, verifier);
    // The same bytes are read twice: as a verified Pending for the binding checks, and as JSON for
    // the checks that look at single values. Both readings must succeed.
    auto value = parse_record_bytes(*terminal->own_request);
    if (!own.request || !value) return std::nullopt;
    own.value = std::move(*value);
    // The presence of a server claim picks which not-sent rule applies; the other kinds ignore it.
    if (!own_request_bound(terminal->kind, own, context.execution, cells.server_claim.has_value())) {
      return std::nullopt;
    }
  }
  if (!terminal_evidence_holds(*terminal, own, context, records)) return std::nullopt;
  return terminal;
}

// The state of an execution whose claim request was its own not-sent
// request: only that request's terminal may follow it.
std::optional<ExecutionState> not_sent_claim_state(const ListingCells& cells, const TerminalRecord& terminal) {
  // The stage's own not-sent request is the one its terminal answers.
  if (cells.server_claim || cells.provider_claim || cells.write_outcome || cells.readback || cells.settlement ||
      terminal.post_claim_not_sent) {
    return std::nullopt;
  }
  if (terminal.kind == TerminalKind::None) return ExecutionState::ClaimStarted;
  if (terminal.kind == TerminalKind::NotSent) return ExecutionState::TerminalNotSent;
  return std::nullopt;
}

// The state of a dispatched execution: its records in order and its
// terminal one its write outcome allows.
std::optional<ExecutionState> dispatched_state(const ListingCells& cells, const TerminalRecord& terminal,
                                               const StoredListingOutcome* write_outcome) {
  const DispatchedCells present{cells.server_claim.has_value(), cells.provider_claim.has_value(),
                                cells.write_outcome.has_value(), cells.readback.has_value(),
                                cells.settlement.has_value(),    cells.terminal.has_value()};
  // Order is settled before the terminal is looked at, so the cases below only test what their own
  // outcome requires.
  if (!dispatched_cells_in_order(present)) return std::nullopt;
  // Both flags are false without a write outcome, so an attempted-not-applied terminal can't stand
  // without a recorded refusal. `unknown` matters only to a row that is still open.
  const bool unknown = write_outcome && std::holds_alternative<ListingUnknown>(*write_outcome);
  const bool refused = write_outcome && std::holds_alternative<ListingAttemptNotApplied>(*write_outcome);
  switch (terminal.kind) {
    case TerminalKind::Settled:
      if (!cells.settlement) return std::nullopt;
      return ExecutionState::TerminalSettled;
    case TerminalKind::AttemptedNotApplied:
      if (cells.settlement || !refused) return std::nullopt;
      return ExecutionState::TerminalAttemptedNotApplied;
    case TerminalKind::Observed:
      if (cells.settlement || !write_outcome || !allows_observed_after_unknown(*write_outcome)) return std::nullopt;
      return ExecutionState::TerminalObservedAfterUnknown;
    // Only a plain NotSent terminal gets here, since listing_state handles the post-claim form
    // first. A dispatched request can't be closed by the plain form.
    case TerminalKind::NotSent: return std::nullopt;
    case TerminalKind::None: return open_dispatched_state(present, unknown);
  }
  return std::nullopt;
}

// Structure and state: which records may follow the claim request, and
// the state they leave the execution in.
std::optional<ExecutionState> listing_state(const ListingCells& cells, const ClaimStartedPayload* claim_started,
                                            const TerminalRecord& terminal,
                                            const StoredListingOutcome* write_outcome) {
  // Without a claim request nothing later may exist. Armed is missing from this list because
  // read_prepared_listing has already refused it.
  if (claim_started == nullptr) {
    const bool after_claim_started = cells.server_claim || cells.provider_claim || cells.write_outcome ||
                                     cells.readback || cells.settlement || cells.terminal;
    if (after_claim_started) return std::nullopt;
    return ExecutionState::PreparedOnly;
  }
  // Must precede the post_claim_not_sent test. In the other order, a post-claim terminal after a
  // not-sent request would be accepted as TerminalNotSent instead of being refused.
  if (claim_started->request_kind == ClaimRequestKind::NotSent) return not_sent_claim_state(cells, terminal);
  if (terminal.post_claim_not_sent) {
    // With or without a server claim, but never past it: the write is only
    // ever sent after the provider claim.
    if (cells.provider_claim || cells.write_outcome || cells.readback || cells.settlement) return std::nullopt;
    return ExecutionState::TerminalNotSent;
  }
  return dispatched_state(cells, terminal, write_outcome);
}

}  // namespace

// Each step relies on the ones before it: the prepared execution is what the claim request is
// bound to, the two claims form the context for the later records, and the state is derived only
// from records that passed. Apart from an error check_phase_chain returns, a failure here is
// reported as Binding.
ProfileResult<OpenPriceExecution> evaluate_listing_execution(std::string_view execution_id,
                                                             std::string_view key_hash,
                                                             std::string_view rig_id,
                                                             DecodedPhases phases,
                                                             const InstallationVerifier& verifier,
                                                             PhaseDigests* digests) {
  auto prepared = read_prepared_listing(phases, execution_id, key_hash, rig_id);
  if (!prepared) return profile_binding();
  const PreparedListingExecutionV2& e = *prepared->execution;
  BW_TRY(auto latest, check_phase_chain(phases, execution_id, digests));

  const ListingCells cells = cells_of(phases);
  const auto claim_request = read_claim_request(cells.claim_started, e, verifier);
  if (!claim_request) return profile_binding();
  const auto server_claim = read_server_claim(cells.server_claim);
  if (!server_claim) return profile_binding();
  // Holds references and a pointer into `e`, `server_claim` and `claim_request`, so these locals
  // must outlive every check that takes the context.
  const ListingCheckContext context{e, server_claim->claim,
                                    claim_request->request ? &*claim_request->request : nullptr};
  const auto records = check_dispatch_records(cells, context, *prepared->payload, server_claim->recovered);
  if (!records) return profile_binding();
  const auto terminal = read_terminal_record(cells, context, *records, verifier);
  if (!terminal) return profile_binding();
  const auto state = listing_state(cells, claim_request->started, *terminal, records->write_outcome);
  if (!state) return profile_binding();

  // Copied before `phases` is moved from, because the latest envelope is one of those phases. From
  // the move on, `cells`, `records` and `prepared->payload` must not be used either.
  const Envelope latest_copy = *latest;
  OpenPriceExecution out = assemble_execution(ExecutionKind::Listing, key_hash, rig_id,
                                              std::move(phases), latest_copy, *state);
  // Moved last, since `e` refers to the object this pointer owns.
  out.listing = std::move(prepared->execution);
  return out;
}

}  // namespace bw
