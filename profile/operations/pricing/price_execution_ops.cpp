#include "profile/operations/pricing/price_execution_ops.h"

#include <functional>
#include <limits>
#include <utility>

#include "core/json/strict_json.h"
#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/stage_names.h"
#include "core/util/hex.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/pricing/store_writes.h"
#include "profile/price_journal_builders/execution_views.h"
#include "profile/price_journal_builders/phase_builders.h"
#include "profile/pricing_exchanges/pricing_completions.h"
#include "profile/common/profile_write.h"

namespace bw {
namespace {

Err<StorageError> refused(ProfileErrorKind kind) { return storage_error(ProfileError{kind}); }

template <class P>
const P* payload_at(const OpenPriceExecution& execution, ExecutionPhase phase) {
  const Envelope* envelope = execution.phase(phase);
  return envelope == nullptr ? nullptr : std::get_if<P>(&envelope->payload);
}

// The claim bytes a server-claim phase holds, of either form.
const JournalBytes* stored_server_claim(const OpenPriceExecution& execution) {
  if (const auto* p = payload_at<ServerClaimPayload>(execution, ExecutionPhase::ServerClaim)) return &p->claim;
  if (const auto* p = payload_at<RecoveredServerClaimPayload>(execution, ExecutionPhase::ServerClaim)) {
    return &p->claim;
  }
  return nullptr;
}

// How one recorder recognises its phase and builds it.
struct Recorder {
  // None while the phase is not recorded; else whether the stored phase
  // equals the input.
  std::function<std::optional<bool>(const OpenPriceExecution&)> recorded;
  // The operation's own precondition, before the builder's.
  std::function<StorageStatus(const OpenPriceExecution&)> precondition;
  std::function<ProfileResult<PriceExecutionAppend>(const OpenPriceExecution&, const PhaseSigner&)> build;
};

StorageResult<PhaseResult> current_phase(ProfileHandle& handle, OpenPriceExecution execution) {
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{state.error()};
  return PhaseResult{std::move(*state), std::move(execution)};
}

// The execution as the committed state's own verified replay holds it: the
// write verified that state before COMMIT, and nothing wrote since. A
// commit that hands back no executions is read again.
StorageResult<PhaseResult> found_after(ProfileHandle& handle, ProfileState committed, std::string_view execution_id) {
  for (const OpenPriceExecution& execution : committed.executions) {
    if (execution.execution_id() == execution_id) {
      OpenPriceExecution found = execution;
      return PhaseResult{std::move(committed), std::move(found)};
    }
  }
  auto found = handle.find_open_price_execution(execution_id);
  if (!found) return Err{found.error()};
  return PhaseResult{std::move(committed), std::move(*found)};
}

StorageResult<PhaseResult> commit_append(ProfileHandle& handle, std::uint64_t expected_generation,
                                         PriceExecutionAppend append, const PhaseSigner& signer,
                                         std::string_view execution_id) {
  auto entry = prepare_phase_journal_entry(handle, expected_generation, std::move(append), signer);
  if (!entry) return Err{entry.error()};
  auto committed = handle.commit_profile_mutation(expected_generation, AppendPricePhase{std::move(*entry)});
  if (!committed) return Err{committed.error()};
  return found_after(handle, std::move(*committed), execution_id);
}

StorageResult<PhaseResult> run_recorder(ProfileHandle& handle, std::uint64_t expected_generation,
                                        std::string_view execution_id, const Recorder& recorder) {
  auto found = handle.find_open_price_execution(execution_id);
  if (!found) return Err{found.error()};
  const OpenPriceExecution execution = std::move(*found);
  if (recorder.recorded) {
    if (auto equal = recorder.recorded(execution)) {
      if (!*equal) return refused(ProfileErrorKind::Conflict);
      return current_phase(handle, execution);
    }
  }
  if (recorder.precondition) {
    if (auto ok = recorder.precondition(execution); !ok) return Err{ok.error()};
  }
  auto key = read_phase_signing_key(handle);
  if (!key) return Err{key.error()};
  const PhaseSigner signer = key->signer();
  auto append = recorder.build(execution, signer);
  if (!append) return storage_error(append.error());
  return commit_append(handle, expected_generation, std::move(*append), signer, execution_id);
}

// The service exchange of `pending` as stored: it must exist, be finished
// with exactly `reply`, and (when asked) hold exactly this request.
StorageStatus check_stored_exchange(ProfileHandle& handle, const Pending& pending, const VerifiedPricingReply& reply,
                                    bool compare_request) {
  auto exchange = load_pricing_exchange(handle, pending_request_id(pending));
  if (!exchange) return Err{exchange.error()};
  if (!*exchange) return refused(ProfileErrorKind::Binding);
  const PricingRow& row = **exchange;
  if (compare_request) {
    auto given = encode_pending_pricing_record(pending);
    auto stored = encode_pending_pricing_record(row.pending);
    if (!given || !stored || *given != *stored) return refused(ProfileErrorKind::Binding);
  }
  if (!row.completed || row.completed->receipt != reply.text) return refused(ProfileErrorKind::Binding);
  return Ok<StorageError>();
}

bool same_identifiers(const PreparedListingExecutionV2& prepared, const ListingDispatchClaim& claim) {
  return claim.execution_id == prepared.execution_id && claim.permit_id == prepared.permit_id &&
         claim.listing_authority_digest == prepared.listing_authority_digest &&
         claim.body_digest == prepared.listing_authority.body_digest;
}

// State 2 after a dispatch claim start whose stored request digests to the
// reply's request digest, with the prepared execution's identifiers.
StorageStatus check_server_claim_follows(const OpenPriceExecution& execution, const ListingDispatchClaim& claim) {
  if (!execution.is_listing() || !execution.listing || execution.state != ExecutionState::ClaimStarted) {
    return refused(ProfileErrorKind::Binding);
  }
  const auto* started = payload_at<ClaimStartedPayload>(execution, ExecutionPhase::ClaimStarted);
  if (started == nullptr || started->request_kind != ClaimRequestKind::Dispatch) {
    return refused(ProfileErrorKind::Binding);
  }
  if (!same_identifiers(*execution.listing, claim)) return refused(ProfileErrorKind::Binding);
  const std::string request_text(started->request.begin(), started->request.end());
  auto request = read_pending_text(request_text);
  if (!request) return refused(ProfileErrorKind::Binding);
  auto digest = pending_request_digest(*request);
  if (!digest || *digest != claim.request_digest) return refused(ProfileErrorKind::Binding);
  return Ok<StorageError>();
}

// A recovered server claim: the recovery exchange's reply after a dispatch
// claim start.
Recorder recovered_claim_recorder(const ListingDispatchClaim& claim, std::uint64_t recorded_at) {
  const JournalBytes bytes = to_journal_bytes(claim.claim_reply);
  Recorder r;
  r.recorded = [bytes](const OpenPriceExecution& e) -> std::optional<bool> {
    if (e.state == ExecutionState::ClaimStarted) return std::nullopt;
    const JournalBytes* stored = stored_server_claim(e);
    return stored != nullptr && *stored == bytes;
  };
  r.precondition = [&claim](const OpenPriceExecution& e) { return check_server_claim_follows(e, claim); };
  r.build = [bytes, recorded_at](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return sign_price_state_envelope(e, ExecutionPhase::ServerClaim, recorded_at,
                                     RecoveredServerClaimPayload{bytes}, signer);
  };
  return r;
}

// The stored outcome of a marketplace write; none refuses it (Binding).
std::optional<StoredListingOutcome> map_write_report(const OpenPriceExecution& execution,
                                                     const ListingWriteReport& report) {
  const PreparedListingExecutionV2& prepared = *execution.listing;
  if (const auto* failure = std::get_if<ListingWriteFailure>(&report)) {
    switch (failure->kind) {
      case 1: return StoredListingOutcome{ListingAuthentication{}};
      case 3: return StoredListingOutcome{ListingRateLimited{failure->retry_after_seconds}};
      case 10: return StoredListingOutcome{ListingRejected{}};
      case 0:
      case 9:
      case 11:
      case 12: return StoredListingOutcome{ListingUnknown{}};
      default: return std::nullopt;
    }
  }
  const ListingWriteOutcome& answer = std::get<ListingWriteOutcome>(report);
  if (answer.result == ListingWriteResult::Written) {
    if (std::to_string(answer.rig_id) != prepared.binding.rig_id ||
        answer.request_body_digest != prepared.listing_authority.body_digest ||
        !is_digest_text(answer.response_digest)) {
      return std::nullopt;
    }
    return StoredListingOutcome{ListingSubmitted{answer.response_digest}};
  }
  if (!answer.answer) return std::nullopt;
  const JournalBytes* claim_bytes = stored_server_claim(execution);
  if (claim_bytes == nullptr) return std::nullopt;
  auto claim = parse_strict_json(std::string_view(reinterpret_cast<const char*>(claim_bytes->data()),
                                                  claim_bytes->size()));
  if (!claim || !claim->is_object() || !claim->contains("claim_id") || !(*claim)["claim_id"].is_string()) {
    return std::nullopt;
  }
  auto digest = build_attempt_not_applied_evidence(*answer.answer, prepared.execution_id,
                                                   (*claim)["claim_id"].get<std::string>(), prepared.permit_id,
                                                   prepared.listing_authority_digest,
                                                   prepared.listing_authority.body_digest);
  if (!digest) return std::nullopt;
  return StoredListingOutcome{ListingAttemptNotApplied{*answer.answer, *digest}};
}

// The terminal receipts that close an attempt or an observation.
std::optional<bool> terminal_receipt_equals(const OpenPriceExecution& e, ExecutionState state,
                                            const VerifiedPricingReply& reply) {
  if (e.state != state) return std::nullopt;
  auto receipt = terminal_receipt(e);
  return receipt && *receipt == to_journal_bytes(reply.text);
}

// The claim reply as the service sent it.
StorageResult<VerifiedPricingReply> claim_reply_of(const ListingDispatchClaim& claim) {
  auto value = parse_strict_json(claim.claim_reply);
  if (!value) return refused(ProfileErrorKind::Binding);
  return VerifiedPricingReply{claim.claim_reply, std::move(*value), false};
}

}  // namespace

StorageResult<PriceExecutionAppend> prepare_phase_journal_entry(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                PriceExecutionAppend append,
                                                                const PhaseSigner& signer) {
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{state.error()};
  const ProfileSnapshot& snapshot = state->snapshot;
  if (snapshot.generation != expected_generation) return refused(ProfileErrorKind::Conflict);
  const auto& head = snapshot.document.provider_price_journal_head;
  if (!head) return refused(ProfileErrorKind::ProviderPriceMigrationRequired);
  if (expected_generation == std::numeric_limits<std::uint64_t>::max()) return refused(ProfileErrorKind::Overflow);
  auto signed_append =
      sign_price_journal_entry(std::move(append), *head, expected_generation + 1, signer.key, signer.verifier);
  if (!signed_append) return storage_error(signed_append.error());
  return std::move(*signed_append);
}

ProfileResult<PriceExecutionAppend> prepare_phase_journal_entry_in_transaction(const ProfileSnapshot& snapshot,
                                                                               std::uint64_t expected_generation,
                                                                               PriceExecutionAppend append,
                                                                               const PhaseSigner& signer) {
  if (auto fresh = check_expected_generation(snapshot, expected_generation); !fresh) return Err{fresh.error()};
  const auto& head = snapshot.document.provider_price_journal_head;
  if (!head) return profile_error(ProfileErrorKind::ProviderPriceMigrationRequired);
  return sign_price_journal_entry(std::move(append), *head, expected_generation + 1, signer.key, signer.verifier);
}

StorageResult<ProfileState> start_price_journal(ProfileHandle& handle, std::uint64_t expected_generation,
                                              const NonceStoreBinding& binding) {
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{state.error()};
  if (state->snapshot.generation != expected_generation) return refused(ProfileErrorKind::Conflict);
  if (const auto& head = state->snapshot.document.provider_price_journal_head) {
    if (same_nonce_store_binding(head->registration, binding)) return state;
    return refused(ProfileErrorKind::Conflict);
  }
  auto key = read_phase_signing_key(handle);
  if (!key) return Err{key.error()};
  if (expected_generation + 1 >= kGenerationLimit) return refused(ProfileErrorKind::Overflow);
  if (auto valid = validate_nonce_store_binding(binding); !valid) return storage_error(valid.error());
  auto head = make_genesis_journal_head(expected_generation, binding, key->identity.signing_key.key_pair(),
                                        key->verifier);
  if (!head) return storage_error(head.error());
  return handle.commit_profile_mutation(expected_generation, StartPriceJournal{std::move(*head)});
}

StorageResult<PhaseResult> record_execution_prepared(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const PreparedListingExecutionV2& execution,
                                                   std::string_view key_hash, const CredentialReader& credentials,
                                                   std::uint64_t recorded_at) {
  std::string computed;
  {
    auto selected = read_selected_credentials(handle, credentials);
    if (!selected) return Err{selected.error()};
    computed = api_key_hash(*selected);
  }
  auto committed = run_store_write<ProfileState>(
      handle, expected_generation, [&](const ProfileWriteCall& call) {
        // The phase continues the head loaded in the write itself.
        return journal_prepared_listing(call, execution, key_hash, computed, recorded_at, std::nullopt);
      });
  if (!committed) return Err{committed.error()};
  return found_after(handle, std::move(*committed), execution.execution_id);
}

StorageResult<DispatchClaimStarted> record_dispatch_claim_started(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                std::string_view execution_id,
                                                                const Pending& claim, std::uint64_t recorded_at) {
  auto encoded = encode_pending_pricing_record(claim);
  if (!encoded) return refused(ProfileErrorKind::Binding);
  auto committed = run_store_write<ClaimStartedState>(
      handle, expected_generation, [&](const ProfileWriteCall& call) {
        return journal_claim_started(call, claim, *encoded, execution_id, recorded_at, std::nullopt);
      });
  if (!committed) return Err{committed.error()};
  auto phase = found_after(handle, std::move(committed->state), execution_id);
  if (!phase) return Err{phase.error()};
  return DispatchClaimStarted{std::move(*phase), std::move(committed->request_digest)};
}

StorageResult<PhaseResult> record_execution_claim_started(ProfileHandle& handle, std::uint64_t expected_generation,
                                                        std::string_view execution_id, const Pending& not_sent,
                                                        std::uint64_t recorded_at) {
  auto encoded = encode_pending_pricing_record(not_sent);
  if (!encoded) return refused(ProfileErrorKind::Binding);
  const JournalBytes bytes = to_journal_bytes(*encoded);
  auto stored = read_pending_pricing_request(handle, pending_request_id(not_sent));
  if (!stored) return Err{stored.error()};
  if (!*stored) return refused(ProfileErrorKind::Pending);
  auto stored_bytes = encode_pending_pricing_record(**stored);
  if (!stored_bytes || *stored_bytes != *encoded) return refused(ProfileErrorKind::Pending);
  Recorder r;
  r.recorded = [&bytes](const OpenPriceExecution& e) -> std::optional<bool> {
    if (e.state == ExecutionState::PreparedOnly) return std::nullopt;
    const auto* started = payload_at<ClaimStartedPayload>(e, ExecutionPhase::ClaimStarted);
    return started != nullptr && started->request_kind == ClaimRequestKind::NotSent && started->request == bytes;
  };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_not_sent_claim_started(e, not_sent, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_server_claim(ProfileHandle& handle, std::uint64_t expected_generation,
                                             std::string_view execution_id, const ListingDispatchClaim& claim,
                                             std::uint64_t recorded_at) {
  auto reply = claim_reply_of(claim);
  if (!reply) return Err{reply.error()};
  auto committed = run_store_write<ProfileState>(handle, expected_generation, [&](const ProfileWriteCall& call) {
    return journal_server_claim(call, execution_id, *reply, recorded_at, std::nullopt);
  });
  if (!committed) return Err{committed.error()};
  return found_after(handle, std::move(*committed), execution_id);
}

StorageResult<PhaseResult> record_recovered_server_claim(ProfileHandle& handle, std::uint64_t expected_generation,
                                                       std::string_view execution_id,
                                                       const ListingDispatchClaim& claim, std::uint64_t recorded_at) {
  return run_recorder(handle, expected_generation, execution_id, recovered_claim_recorder(claim, recorded_at));
}

StorageResult<PhaseResult> record_listing_write_outcome(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      std::string_view execution_id,
                                                      const ListingWriteReport& report, std::uint64_t recorded_at) {
  std::optional<StoredListingOutcome> outcome;
  Recorder r;
  r.precondition = [&](const OpenPriceExecution& e) -> StorageStatus {
    if (!e.is_listing() || !e.listing || e.state != ExecutionState::ProviderClaimRecorded) {
      return refused(ProfileErrorKind::Binding);
    }
    outcome = map_write_report(e, report);
    if (!outcome) return refused(ProfileErrorKind::Binding);
    return Ok<StorageError>();
  };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return sign_price_state_envelope(e, ExecutionPhase::WriteOutcome, recorded_at,
                                     ListingV2WriteOutcomePayload{*outcome}, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_execution_readback(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::string_view execution_id,
                                                   std::string_view reconciliation_id, std::uint64_t recorded_at) {
  Recorder r;
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_readback_phase(e, reconciliation_id, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_execution_settlement(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     std::string_view execution_id, const Pending& settle,
                                                     const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  if (auto stored = check_stored_exchange(handle, settle, reply, true); !stored) return Err{stored.error()};
  const JournalBytes bytes = to_journal_bytes(reply.text);
  Recorder r;
  r.recorded = [&bytes](const OpenPriceExecution& e) -> std::optional<bool> {
    if (e.state != ExecutionState::SettlementRecorded && e.state != ExecutionState::TerminalSettled) {
      return std::nullopt;
    }
    const auto* settlement = payload_at<SettlementPayload>(e, ExecutionPhase::Settlement);
    return settlement != nullptr && settlement->settlement == bytes;
  };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_settlement_phase(e, settle, reply, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_execution_terminal(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::string_view execution_id, std::uint64_t recorded_at) {
  Recorder r;
  r.recorded = [](const OpenPriceExecution& e) -> std::optional<bool> {
    if (e.state != ExecutionState::TerminalSettled) return std::nullopt;
    return true;
  };
  r.precondition = [](const OpenPriceExecution& e) -> StorageStatus {
    if (!e.is_listing() || !e.listing || e.state != ExecutionState::SettlementRecorded ||
        payload_at<SettlementPayload>(e, ExecutionPhase::Settlement) == nullptr) {
      return refused(ProfileErrorKind::Binding);
    }
    return Ok<StorageError>();
  };
  r.build = [recorded_at](const OpenPriceExecution& e,
                          const PhaseSigner& signer) -> ProfileResult<PriceExecutionAppend> {
    // The precondition has already required the settlement; checked again
    // here so the builder never depends on the order of the two.
    const auto* settlement = payload_at<SettlementPayload>(e, ExecutionPhase::Settlement);
    if (settlement == nullptr) return profile_error(ProfileErrorKind::Binding);
    return sign_price_state_envelope(e, ExecutionPhase::Terminal, recorded_at,
                                     TerminalPayload{TerminalOutcome::Settled, settlement->settlement}, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_post_claim_not_sent(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    std::string_view execution_id, const Pending& not_sent,
                                                    const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  if (auto stored = check_stored_exchange(handle, not_sent, reply, true); !stored) return Err{stored.error()};
  Recorder r;
  r.recorded = [&reply](const OpenPriceExecution& e) {
    return terminal_receipt_equals(e, ExecutionState::TerminalNotSent, reply);
  };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_not_sent_terminal(e, not_sent, reply, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

namespace {

StorageResult<PhaseResult> record_reconciled_end(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 std::string_view execution_id, const Pending& pending,
                                                 const VerifiedPricingReply& reply, std::uint64_t recorded_at,
                                                 ExecutionState end, bool observed) {
  Recorder r;
  r.recorded = [&reply, end](const OpenPriceExecution& e) { return terminal_receipt_equals(e, end, reply); };
  r.precondition = [&](const OpenPriceExecution&) { return check_stored_exchange(handle, pending, reply, false); };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return observed ? build_observed_after_unknown(e, pending, reply, recorded_at, signer)
                    : build_attempted_not_applied(e, pending, reply, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

}  // namespace

StorageResult<PhaseResult> record_attempt_not_applied(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    std::string_view execution_id, const Pending& attempt,
                                                    const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  return record_reconciled_end(handle, expected_generation, execution_id, attempt, reply, recorded_at,
                               ExecutionState::TerminalAttemptedNotApplied, false);
}

StorageResult<PhaseResult> record_observed_after_unknown(ProfileHandle& handle, std::uint64_t expected_generation,
                                                       std::string_view execution_id, const Pending& observed,
                                                       const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  return record_reconciled_end(handle, expected_generation, execution_id, observed, reply, recorded_at,
                               ExecutionState::TerminalObservedAfterUnknown, true);
}

}  // namespace bw

namespace bw {

StorageResult<ProfileState> retire_expired_listing_request(ProfileHandle& handle, std::uint64_t expected_generation,
                                                         std::string_view execution_id, const Pending& recovery,
                                                         std::uint64_t recorded_at) {
  auto execution = handle.find_open_price_execution(execution_id);
  if (!execution) return Err{execution.error()};
  const auto* outcome = payload_at<ListingV2WriteOutcomePayload>(*execution, ExecutionPhase::WriteOutcome);
  if (!execution->is_listing() || !execution->listing || execution->state != ExecutionState::ReadbackRecorded ||
      outcome == nullptr) {
    return refused(ProfileErrorKind::Binding);
  }
  // A recover request names no stage of its own: it is bound by its binding,
  // and the request it replaces by its stage.
  if (!binding_matches_execution(recovery, *execution->listing)) return refused(ProfileErrorKind::Binding);
  auto recovery_bytes = encode_pending_pricing_record(recovery);
  if (!recovery_bytes) return refused(ProfileErrorKind::Binding);

  auto pending = list_pending_pricing_requests(handle);
  if (!pending) return Err{pending.error()};
  bool recovery_listed = false;
  const Pending* original = nullptr;
  std::size_t replaced = 0;
  for (const Pending& listed : *pending) {
    auto bytes = encode_pending_pricing_record(listed);
    if (bytes && *bytes == *recovery_bytes) {
      recovery_listed = true;
    } else if (matches_recovery_of(recovery, listed)) {
      original = &listed;
      ++replaced;
    }
  }
  if (!recovery_listed || replaced != 1 || !check_stage_binding(*original, *execution->listing)) {
    return refused(ProfileErrorKind::Binding);
  }
  // A settle follows a readback that showed the expected listing, whatever
  // MRR answered to the write, so a settle the service never recorded is
  // retired after any write outcome (else an applied write whose settle was
  // lost could never close); an observed-after-unknown request only after
  // an outcome that proves nothing.
  const std::string_view replaced_operation = pending_operation(*original);
  const bool retirable =
      replaced_operation == kOpSettle ||
      (replaced_operation == kOpObservedAfterUnknown && allows_observed_after_unknown(outcome->outcome));
  if (!retirable) return refused(ProfileErrorKind::Binding);

  auto key = read_phase_signing_key(handle);
  if (!key) return Err{key.error()};
  auto pair = retire_expired_listing_observation(*original, recovery, recorded_at,
                                                 key->identity.signing_key.key_pair(), key->verifier);
  if (!pair) return refused(ProfileErrorKind::Binding);
  return handle.commit_profile_mutation(
      expected_generation,
      CompletePricingPair{PricingPair{std::move(pair->first.pending), std::move(pair->first.completed)},
                          PricingPair{std::move(pair->second.pending), std::move(pair->second.completed)}});
}

}  // namespace bw
