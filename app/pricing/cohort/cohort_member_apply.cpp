/*
 * Carries one cohort member from its checked permit data to a terminal execution. apply_member
 * attaches the shared reference and the cycle's automation link to a copy of the permit request;
 * run_linked_permit then obtains the permit, sends the listing update and reads the result out of
 * the execution's latest record. The send needs the permit, and its failure handler looks the
 * execution up by the id that came with it.
 */
#include "app/pricing/cohort/cohort_member_apply.h"

#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/pricing/cohort/cohort_quote.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/settling/automatic_write_text.h"
#include "core/util/sha.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {
namespace {

// A store failure keeps its kind; a failed exchange, local state that does
// not add up and a failed readback leave the cycle open for its resume,
// which reconciles whatever was written.
Err<PricingStepFailure> member_send_failed(const ListingSendFailure& failure) {
  // The order of these tests decides the answer: a store error wins over a clock failure, and a
  // clock failure over an exchange one. A Store failure without an attached error falls on to the
  // later tests.
  if (failure.kind == ListingSendFailureKind::Store && failure.store)
    return Err{PricingStepFailure::of(*failure.store)};
  if (failure.clock) return pricing_step_clock_refused();
  // The service's own failure before the write: the pending request stays
  // and the resume recovers it, never the state or the clock at fault.
  if (failure.kind == ListingSendFailureKind::Exchange) {
    return Err{PricingStepFailure::sentence(std::string(kSharedHeldPrefix) + std::string(kServiceDidNotComplete),
                                            failure.retry_after())};
  }
  return pricing_step_invalid();
}

std::string receipt_digest(const JournalBytes& bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::optional<CohortMemberExecution> terminal_member_execution(const OpenPriceExecution& execution) {
  if (!execution.is_terminal()) return std::nullopt;
  const Envelope& last = execution.latest;
  // Only the payload kinds listed below have a receipt that is hashed here. Another kind, or an
  // empty receipt, gives none, and then even an execution that reports itself terminal yields no
  // result.
  std::optional<std::string> evidence = std::visit(
      [](const auto& payload) -> std::optional<std::string> {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, TerminalPayload> || std::is_same_v<T, PostClaimNotSentPayload> ||
                      std::is_same_v<T, AttemptedNotAppliedPayload> ||
                      std::is_same_v<T, ObservedAfterUnknownPayload>) {
          if (payload.receipt.empty()) return std::nullopt;
          return receipt_digest(payload.receipt);
        } else {
          return std::nullopt;
        }
      },
      last.payload);
  // finished_at is signed, so a time above the int64 maximum is refused before the cast could
  // change it; zero counts as no time at all.
  if (!evidence || last.recorded_at == 0 ||
      last.recorded_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  CohortMemberExecution terminal;
  terminal.execution_id = execution.execution_id();
  terminal.final_state = static_cast<std::uint8_t>(execution.state);
  terminal.finished_at = static_cast<std::int64_t>(last.recorded_at);
  terminal.evidence_sha256 = std::move(*evidence);
  terminal.rig_id = execution.rig_id;
  // Without a listing record the price and currency stay empty, and the result is still returned.
  if (execution.listing != nullptr) {
    terminal.price = execution.listing->listing_authority.operation.price;
    terminal.currency = execution.listing->listing_authority.operation.currency;
  }
  return terminal;
}

PricingStepResult<CohortMemberExecution> CohortMemberRoad::run_linked_permit(const PermitRequest& request) const {
  if (session_ == nullptr || !request.automation) return pricing_step_invalid();
  BW_TRY_AS(PricingStepFailure::of, auto generation, handle_.current_generation());
  BW_TRY_AS(member_send_failed, auto permitted, obtain_listing_permit(handle_, *session_, generation, request));
  auto ids = new_stage_ids(session_->random);
  if (!ids) return pricing_step_invalid();
  std::string refusal_message;
  // A write that went out, or may have, is named with what it waits for;
  // the cycle stays open and its resume reads it back, never resending it.
  const auto failed = [this, &permitted](const ListingSendFailure& failure) -> Err<PricingStepFailure> {
    // The execution is read again because the failed send may have moved its stored state on. If
    // this lookup fails, the plain send failure is passed on.
    auto execution = handle_.find_open_price_execution(permitted.execution.execution_id);
    if (execution) {
      if (auto named = unsettled_write_failure(failure, *execution, session_->clock)) return Err{std::move(*named)};
    }
    return member_send_failed(failure);
  };
  BW_TRY_AS(failed, auto done,
            send_listing_update(handle_, *session_, access_, journal_binding_, permitted, *ids, &refusal_message));
  auto terminal = terminal_member_execution(done);
  if (!terminal) return pricing_step_invalid();
  // terminal_member_execution leaves this field empty, so the reason captured during the send has
  // to be added here.
  terminal->refusal_message = std::move(refusal_message);
  return std::move(*terminal);
}

PricingStepResult<CohortMemberExecution> CohortMemberRoad::apply_member(const CohortMemberPermit& member) {
  if (member.now == 0 || member.now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return pricing_step_invalid();
  }
  // Checked before the cast, so an index above BCH is refused and not turned into an enumerator.
  if (member.currency_index > static_cast<std::uint8_t>(PricingCurrency::BCH)) return pricing_step_invalid();
  const auto currency = static_cast<PricingCurrency>(member.currency_index);
  PermitRequest request = member.request;
  // Both fields are overwritten whatever the caller's request held; run_linked_permit refuses a
  // request without the link.
  request.shared = member.shared;
  request.automation =
      AutomationLink{member.cycle_id, member.rig_id, currency, static_cast<std::int64_t>(member.now)};
  return run_linked_permit(request);
}

}  // namespace bw
