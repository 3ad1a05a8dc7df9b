#pragma once
// Which request closes a listing write once it has been read back. Some
// executions have no closing request at all; they are reported as needing
// the owner's attention and must never be retried in a loop.

#include <cstdint>
#include <optional>

#include "core/listing/listing_authority.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/readback_rules.h"

namespace bw {

enum class ListingClosingVerdict : std::uint8_t {
  Settle = 0,                // the readback shows the permitted write
  AttemptNotApplied = 1,     // definite refusal and the listing exactly as before
  ObservedAfterUnknown = 2,  // unknown outcome, resolved by a later price-only readback
  ReadBackAfter = 3,         // read back once more at or after `not_before`, then decide
  NeedsAttention = 4,        // no request can close it: tell the owner, do not retry
};

enum class NeedsAttentionCause : std::uint8_t {
  None = 0,
  InvalidReadback = 1,          // the readback is not a valid listing snapshot
  ExpectedUnavailable = 2,      // the permitted listing cannot be formed
  SettingsOutcomeUnknown = 3,   // settings or combined write, outcome unknown, not visible
  OtherMembersChanged = 4,      // price-only write, but more than the price moved
  RefusedButChanged = 5,        // definite refusal, yet the listing is not as before
};

struct ListingClosingChoice {
  ListingClosingVerdict verdict = ListingClosingVerdict::NeedsAttention;
  NeedsAttentionCause cause = NeedsAttentionCause::None;
  std::optional<UnchangedReadbackKind> observation_kind;  // ObservedAfterUnknown only
  std::uint64_t not_before = 0;                           // ReadBackAfter only

  friend bool operator==(const ListingClosingChoice&, const ListingClosingChoice&) = default;
};

// `refusal` is MRR's answer when it proved the write was refused
// (is_valid_listing_attempt_evidence); nothing when the outcome is unknown.
// `permit_expires_at` is the permit's expires_at; `observed_at` when the
// readback was taken; `now` the current time.
ListingClosingChoice choose_listing_closing(const PreparedListingAuthorityV2& authority,
                                            std::uint64_t permit_expires_at,
                                            const ListingSnapshot& readback,
                                            const std::optional<ListingAttemptEvidence>& refusal,
                                            std::uint64_t observed_at, std::uint64_t now);

}  // namespace bw
