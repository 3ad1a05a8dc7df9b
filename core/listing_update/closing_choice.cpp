#include "core/listing_update/closing_choice.h"

#include <algorithm>
#include <limits>

#include "core/listing_update/readback_checks.h"

namespace bw {
namespace {

ListingClosingChoice attention(NeedsAttentionCause cause) {
  return {ListingClosingVerdict::NeedsAttention, cause, std::nullopt, 0};
}

ListingClosingChoice verdict(ListingClosingVerdict value) { return {value, NeedsAttentionCause::None, std::nullopt, 0}; }

}  // namespace

ListingClosingChoice choose_listing_closing(const PreparedListingAuthorityV2& authority,
                                            std::uint64_t permit_expires_at,
                                            const ListingSnapshot& readback,
                                            const std::optional<ListingAttemptEvidence>& refusal,
                                            std::uint64_t observed_at, std::uint64_t now) {
  if (!is_valid_listing_snapshot(readback)) return attention(NeedsAttentionCause::InvalidReadback);
  auto expected = expand_listing_authority(authority);
  if (!expected) return attention(NeedsAttentionCause::ExpectedUnavailable);
  if (compare_listing_snapshots(readback, *expected)) return verdict(ListingClosingVerdict::Settle);

  const bool unchanged = compare_listing_snapshots(readback, authority.before_snapshot);
  if (refusal && is_valid_listing_attempt_evidence(*refusal)) {
    if (unchanged && observed_at != 0 && observed_at >= refusal->returned_at) {
      return verdict(ListingClosingVerdict::AttemptNotApplied);
    }
    // An unchanged listing read before the refusal came back proves nothing
    // yet: one readback taken after it decides, so this cannot loop.
    if (unchanged) {
      const std::uint64_t next = std::max(now, refusal->returned_at);
      return {ListingClosingVerdict::ReadBackAfter, NeedsAttentionCause::None, std::nullopt, next};
    }
    return attention(NeedsAttentionCause::RefusedButChanged);
  }

  // Outcome unknown: only a price-only write can be resolved from a readback.
  auto kind = classify_unchanged_readback(authority, readback);
  if (!kind) {
    return attention(authority.operation.kind == ListingOperationKind::PriceOnly
                         ? NeedsAttentionCause::OtherMembersChanged
                         : NeedsAttentionCause::SettingsOutcomeUnknown);
  }
  // The readback must be taken after the permit and authority expired, and
  // be fresh; otherwise one more readback settles the question.
  const std::uint64_t deadline = std::max(permit_expires_at, authority.authority_until);
  const bool after_deadline = observed_at > deadline;
  const bool fresh = observed_at != 0 && observed_at <= now &&
                     now - observed_at <= kMaxObservationAgeSeconds;
  if (!after_deadline || !fresh) {
    const std::uint64_t next = deadline == std::numeric_limits<std::uint64_t>::max()
                                   ? deadline
                                   : std::max(now, deadline + 1);
    return {ListingClosingVerdict::ReadBackAfter, NeedsAttentionCause::None, std::nullopt, next};
  }
  return {ListingClosingVerdict::ObservedAfterUnknown, NeedsAttentionCause::None, kind, 0};
}

}  // namespace bw
