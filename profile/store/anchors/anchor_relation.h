#pragma once
// The ten relations that carry an open anchor, and the rules that tie an
// anchor's counts, high water, sums and revision together. The anchors
// detect rows changed outside the store's own writes (corruption, a stray
// tool, a restored copy); they hold no key, so they are not a security
// control.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "profile/store/anchors/row_digest.h"
#include "profile/profile_error.h"

namespace bw {

enum class AnchorRelation : std::uint8_t {
  Pricing,
  AutomationPolicies,
  AutomationScopeMembers,
  AutomationBounds,
  AutomationReviews,
  AutomationReviewAttempts,
  AutomationCycles,
  AutomationResults,
  AutomationHistory,
  ValuationSnapshots,
};
inline constexpr std::size_t kAnchorRelationCount = 10;

// The relations in creation order, and in ascending byte order of their
// names (the order of the anchor-set digest).
extern const std::array<AnchorRelation, kAnchorRelationCount> kAnchorRelationsInCreationOrder;
extern const std::array<AnchorRelation, kAnchorRelationCount> kAnchorRelationsByName;

std::string_view anchor_relation_name(AnchorRelation relation) noexcept;
// A statement that selects every column of every row in table order, with
// `id` (for relations with an id column) first; fixed text per relation.
std::string_view anchor_relation_scan(AnchorRelation relation) noexcept;
// The scan's column that is NULL while a row is open, if rows can be open.
std::optional<int> anchor_relation_open_column(AnchorRelation relation) noexcept;
// Whether the relation's integer id is its high water.
bool anchor_relation_has_id(AnchorRelation relation) noexcept;

// The revision the counts require (2 x rows - open rows, or rows for the
// append-only relations); nothing for automation_cycles, whose rows change
// any number of times. Overflow when 2 x rows does not fit or is below the
// open rows.
ProfileResult<std::optional<std::uint64_t>> expected_anchor_revision(AnchorRelation relation,
                                                                     std::uint64_t row_count,
                                                                     std::uint64_t open_count);

struct AnchorValues {
  std::uint64_t revision = 0;
  std::uint64_t row_count = 0;
  std::uint64_t open_count = 0;
  std::uint64_t high_water = 0;
  RowDigest state_sum{};
  RowDigest open_sum{};

  friend bool operator==(const AnchorValues&, const AnchorValues&) = default;
};

// Binding for values that break the relation's rules; Overflow for a row
// count of 2^63 or more.
ProfileStatus check_anchor_invariants(AnchorRelation relation, const AnchorValues& values);

}  // namespace bw
