/*
 * Maps not-sent reasons to their texts and back through one table indexed by the enum's numeric
 * value.
 */
#include "core/pricing/not_sent_reason.h"

#include <array>

namespace bw {
namespace {
// Entries must follow the order of NotSentReason: position 3 is the interrupted reason in both
// directions.
constexpr std::array<std::string_view, 4> kTexts = {
    "expired_authority", "disabled_before_claim", "cancelled_before_claim",
    "interrupted_after_dispatch_claim_before_provider_post"};
}  // namespace

std::string_view not_sent_reason_text(NotSentReason reason) {
  return kTexts[static_cast<std::size_t>(reason)];
}

std::optional<NotSentReason> parse_not_sent_reason(std::string_view text) {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (kTexts[i] == text) return static_cast<NotSentReason>(i);
  }
  return std::nullopt;
}

}  // namespace bw
