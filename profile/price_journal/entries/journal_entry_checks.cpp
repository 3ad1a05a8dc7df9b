#include "profile/price_journal/entries/journal_entry_checks.h"

#include <cstdint>
#include <limits>
#include <variant>

#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

bool armed_entry_invalid(const Envelope& entry) {
  const auto* armed = std::get_if<ArmedPayload>(&entry.payload);
  if (armed == nullptr) return true;
  const bool sound = is_digest_text(armed->final_guard_digest) && is_digest_text(armed->semantic_digest) &&
                     is_wide_identifier(armed->observation_id) && armed->observed_at != 0 &&
                     armed->observed_at <= entry.recorded_at && entry.recorded_at < armed->evidence_until;
  return !sound;
}

bool provider_claim_entry_invalid(const Envelope& entry) {
  const auto* claim = std::get_if<ProviderClaimPayload>(&entry.payload);
  if (claim == nullptr) return true;
  constexpr auto kLargestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const bool sound = is_digest_text(claim->body_digest) && is_digest_text(claim->final_guard_digest) &&
                     is_digest_text(claim->reservation_id) && claim->provider_nonce > 0 &&
                     claim->provider_nonce <= kLargestSigned && is_wide_identifier(claim->observation_id) &&
                     claim->observed_at != 0 && claim->observed_at <= entry.recorded_at;
  return !sound;
}

}  // namespace bw
