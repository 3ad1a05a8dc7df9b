#include "profile/price_journal/builders/receipt_and_prewrite.h"

#include <type_traits>
#include <variant>

namespace bw {

std::optional<JournalBytes> terminal_receipt(const OpenPriceExecution& execution) {
  const Envelope* terminal = execution.phase(ExecutionPhase::Terminal);
  if (terminal == nullptr) return std::nullopt;
  return std::visit(
      [](const auto& p) -> std::optional<JournalBytes> {
        using T = std::decay_t<decltype(p)>;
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
  return std::string_view(prepared->prewrite_price);
}

}  // namespace bw
