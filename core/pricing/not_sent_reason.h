#pragma once
// Why an execution was not sent: the reasons of the listing-update not-sent
// request. The first three are also the pre-claim reasons of the
// provider-price path (PreClaimNotSentReason).

#include <cstdint>
#include <optional>
#include <string_view>

namespace bw {

enum class NotSentReason : std::uint8_t {
  ExpiredAuthority = 0,
  DisabledBeforeClaim = 1,
  CancelledBeforeClaim = 2,
  InterruptedAfterDispatchClaimBeforeProviderPost = 3,
};

std::string_view not_sent_reason_text(NotSentReason reason);

// The reason whose text is exactly `text` (case-sensitive), or nothing.
std::optional<NotSentReason> parse_not_sent_reason(std::string_view text);

}  // namespace bw
