/*
 * Derives digests, receipts and prewrite prices from evaluated executions without changing them.
 * Each function works alone and keeps no state between calls. An absent phase or another payload
 * gives a shorter list or nullopt, not an error; only a failed envelope digest is one.
 */
#include "profile/price_journal_builders/execution_views.h"

#include "profile/price_journal/price_envelope.h"

namespace bw {

ProfileResult<std::vector<ExecutionPhaseDigests>> execution_phase_digests(
    const std::vector<OpenPriceExecution>& executions) {
  std::vector<ExecutionPhaseDigests> out;
  out.reserve(executions.size());
  for (const OpenPriceExecution& execution : executions) {
    ExecutionPhaseDigests entry{execution.execution_id(), {}};
    for (std::size_t i = 0; i < kExecutionPhaseCount; ++i) {
      const auto phase = static_cast<ExecutionPhase>(i);
      const Envelope* envelope = execution.phase(phase);
      // Unfilled phases are skipped, so a pair's position is not its phase number: with two phases
      // filled, the entry has two pairs.
      if (envelope == nullptr) continue;
      auto digest = price_envelope_digest(*envelope);
      // One failure drops the digests already gathered; callers never see a partial list.
      if (!digest.ok()) return Err{digest.error()};
      entry.phases.emplace_back(execution_phase_name(phase), std::move(digest).value());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<JournalBytes> terminal_receipt(const OpenPriceExecution& execution) {
  const Envelope* terminal = execution.phase(ExecutionPhase::Terminal);
  if (terminal == nullptr) return std::nullopt;
  return std::visit(
      [](const auto& p) -> std::optional<JournalBytes> {
        using T = std::decay_t<decltype(p)>;
        // The constexpr test keeps p.receipt from being compiled for the other payloads, which
        // need not have that member.
        if constexpr (std::is_same_v<T, TerminalPayload> ||
                      std::is_same_v<T, PostClaimNotSentPayload> ||
                      std::is_same_v<T, AttemptedNotAppliedPayload> ||
                      std::is_same_v<T, ObservedAfterUnknownPayload>) {
          return p.receipt;
        } else {
          return std::nullopt;
        }
      },
      terminal->payload);
}

std::optional<std::string_view> authority_prewrite_price(const OpenPriceExecution& execution) {
  const auto* prepared = std::get_if<PreparedPayload>(&execution.prepared.payload);
  if (prepared == nullptr) return std::nullopt;
  // Only a view is returned, so the execution must outlive its use.
  return std::string_view(prepared->prewrite_price);
}

}  // namespace bw
