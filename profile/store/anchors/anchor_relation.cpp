/*
 * Holds one fixed table of facts per relation and the arithmetic that ties an anchor's counts to
 * its revision. The accessors look a relation up by its enum value, so table and enum must stay in
 * the same order. Code that digests rows uses the open column and the id flag to read what the
 * scan text selects. expected_anchor_revision turns counts into a revision, and
 * check_anchor_invariants uses it as its last test on values about to be written or just read.
 */
#include "profile/store/anchors/anchor_relation.h"

#include <limits>

#include "profile/sqlite/fixed_statement_text.h"
#include "profile/store/anchors/pricing_columns.h"

namespace bw {
namespace {

struct RelationInfo {
  std::string_view name;
  std::string_view scan;
  int open_column;  // -1: rows are never open
  bool has_id;
};

using R = AnchorRelation;

constexpr SqlText pricing_scan_text() { return select_pricing_columns() + " FROM bw_native_pricing"; }

// open_column is an index into the row's own scan list, counted from 0: in automation_reviews,
// reply is column 7. Moving a column in a scan means changing that index and the single-row SELECT
// in open_anchors.cpp, which is read with the same index. An id column must stay first, because
// add_row reads it from column 0.
constexpr std::array<RelationInfo, kAnchorRelationCount> kRelations = {{
    {"pricing", fixed_sql<&pricing_scan_text>, kPricingResponseColumn, false},
    {"automation_policies",
     "SELECT policy_id,policy_digest,predecessor,created_at,recorded_generation,document,document_sha256 FROM "
     "bw_native_automation_policies",
     -1, true},
    {"automation_scope_members",
     "SELECT policy_digest,position,rig_id,rig_number FROM bw_native_automation_scope_members", -1, false},
    {"automation_bounds",
     "SELECT policy_digest,rig_id,rig_number,currency,minimum,maximum FROM bw_native_automation_bounds", -1,
     false},
    {"automation_reviews",
     "SELECT review_id,policy_digest,scope_digest,started_at,started_generation,request,request_sha256,reply,"
     "reply_sha256,completed_generation FROM bw_native_automation_reviews",
     7, false},
    {"automation_review_attempts",
     "SELECT attempt_id,review_id,attempted_at,outcome,evidence_sha256,recorded_generation FROM "
     "bw_native_automation_review_attempts",
     -1, true},
    {"automation_cycles",
     "SELECT cycle_id,policy_digest,scope_digest,head_revision,stop_generation,started_at,started_generation,"
     "collection,collection_sha256,recommendation_request,recommendation_request_sha256,recommendation_reply,"
     "recommendation_reply_sha256,held_code,prepared,prepared_sha256,terminal_outcome,terminal_at,"
     "terminal_detail,terminal_generation FROM bw_native_automation_cycles",
     16, false},
    {"automation_results",
     "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,permit_request_id,outcome,"
     "resolved_at,evidence_sha256,resolved_generation FROM bw_native_automation_results",
     7, false},
    {"automation_history",
     "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation FROM "
     "bw_native_automation_history",
     -1, true},
    {"valuation_snapshots",
     "SELECT valuation_id,recorded_generation,observed_at,document,document_sha256 FROM "
     "bw_native_valuation_snapshots",
     -1, true},
}};

const RelationInfo& info(AnchorRelation relation) { return kRelations[static_cast<std::size_t>(relation)]; }

bool may_be_open(AnchorRelation relation) { return info(relation).open_column >= 0; }

}  // namespace

const std::array<AnchorRelation, kAnchorRelationCount> kAnchorRelationsInCreationOrder = {
    R::Pricing,           R::AutomationPolicies,       R::AutomationScopeMembers, R::AutomationBounds,
    R::AutomationReviews, R::AutomationReviewAttempts, R::AutomationCycles,       R::AutomationResults,
    R::AutomationHistory, R::ValuationSnapshots,
};

// anchor_set_digest matches stored rows to this list by position, so it must follow the byte order
// of the names. automation_review_attempts comes before automation_reviews because '_' (0x5F)
// sorts below 's' (0x73).
const std::array<AnchorRelation, kAnchorRelationCount> kAnchorRelationsByName = {
    R::AutomationBounds,         R::AutomationCycles,  R::AutomationHistory,      R::AutomationPolicies,
    R::AutomationResults,        R::AutomationReviewAttempts, R::AutomationReviews, R::AutomationScopeMembers,
    R::Pricing,                  R::ValuationSnapshots,
};

std::string_view anchor_relation_name(AnchorRelation relation) noexcept { return info(relation).name; }
std::string_view anchor_relation_scan(AnchorRelation relation) noexcept { return info(relation).scan; }

std::optional<int> anchor_relation_open_column(AnchorRelation relation) noexcept {
  if (!may_be_open(relation)) return std::nullopt;
  return info(relation).open_column;
}

bool anchor_relation_has_id(AnchorRelation relation) noexcept { return info(relation).has_id; }

ProfileResult<std::optional<std::uint64_t>> expected_anchor_revision(AnchorRelation relation,
                                                                     std::uint64_t row_count,
                                                                     std::uint64_t open_count) {
  if (row_count > std::numeric_limits<std::uint64_t>::max() / 2 || 2 * row_count < open_count) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  if (relation == R::AutomationCycles) return std::optional<std::uint64_t>{};
  if (!may_be_open(relation)) return std::optional<std::uint64_t>{row_count};
  // A row that can be open counts once when added open and once when closed. 10 rows with 3 open
  // give 2 x 10 - 3 = 17: seven rows counted twice and three once.
  return std::optional<std::uint64_t>{2 * row_count - open_count};
}

ProfileStatus check_anchor_invariants(AnchorRelation relation, const AnchorValues& values) {
  const auto binding = [] { return profile_error(ProfileErrorKind::Binding); };
  if (values.row_count < values.open_count) return binding();
  // Ids run from 1 without gaps, so the highest id equals the row count; relations without an id
  // keep 0.
  if (anchor_relation_has_id(relation) ? values.high_water != values.row_count : values.high_water != 0) {
    return binding();
  }
  if (relation == R::ValuationSnapshots && (values.open_count != 0 || !is_zero_digest(values.open_sum))) {
    return binding();
  }
  if (!may_be_open(relation) && values.open_count != 0) return binding();
  if (values.open_count == 0 && !is_zero_digest(values.open_sum)) return binding();
  // An empty relation starts from nothing, so even the cycles' revision must be 0 here.
  if (values.row_count == 0 && (values.revision != 0 || !is_zero_digest(values.state_sum))) return binding();
  // Below 2^63, doubling the row count still fits in 64 bits, so the cycles' comparison further
  // down cannot wrap.
  if (values.row_count >= (std::uint64_t{1} << 63)) return profile_error(ProfileErrorKind::Overflow);
  BW_TRY(auto expected, expected_anchor_revision(relation, values.row_count, values.open_count));
  // Only the cycles have no exact revision: a change that leaves a cycle open raises the revision
  // but not the counts, so for them the formula is just a floor.
  if (expected) {
    if (values.revision != *expected) return binding();
  } else if (values.revision < 2 * values.row_count - values.open_count) {
    return binding();
  }
  return Ok<ProfileError>();
}

}  // namespace bw
