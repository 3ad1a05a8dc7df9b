/*
 * Keeps the stored anchors in step with their tables. advance_open_anchor needs a row's state from
 * before and after a change, taken with the row-state functions; it moves the counts and sums and
 * writes the anchor only if it still holds what was read. One digest over the head row and the ten
 * anchors is then stored in every anchor row, and verify_anchor_set recomputes and compares it.
 * Inserts leave a placeholder there, so store_anchor_set_digest must run once all ten anchors
 * exist. A change to the head row calls for a new digest too.
 */
#include "profile/store/anchors/open_anchors.h"

#include <limits>
#include <vector>

namespace bw {
namespace {

constexpr std::string_view kAnchorSetDomain = "velmorant.brackenway.profile-anchor-set/v2";
constexpr std::string_view kHeadTable = "bw_native_automation_head";
constexpr std::uint64_t kMaxStored = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::string_view kSelectAnchor =
    "SELECT format,revision,row_count,open_count,high_water,state_sum,open_sum,last_generation,"
    "anchor_set_sha256 FROM bw_native_open_anchors WHERE relation=?1";
constexpr std::string_view kInsertAnchor = "INSERT INTO bw_native_open_anchors VALUES(?1,1,?2,?3,?4,?5,?6,?7,?8,?9)";
// The WHERE clause repeats the values read earlier, so an anchor changed since then matches no
// row, and the change count reveals it.
constexpr std::string_view kAdvanceAnchor =
    "UPDATE bw_native_open_anchors SET revision=?1,row_count=?2,open_count=?3,high_water=?4,state_sum=?5,"
    "open_sum=?6,last_generation=?7 WHERE relation=?8 AND revision=?9 AND row_count=?10 AND open_count=?11 AND "
    "high_water=?12 AND state_sum=?13 AND open_sum=?14 AND last_generation=?15 AND anchor_set_sha256=?16";
// LIMIT 11 is one more than the ten relations, enough for a surplus row to be seen without reading
// further. anchor_set_sha256 is left out because it holds the digest computed from these columns.
constexpr std::string_view kAnchorsInOrder =
    "SELECT relation,format,revision,row_count,open_count,high_water,state_sum,open_sum,last_generation FROM "
    "bw_native_open_anchors ORDER BY relation LIMIT 11";
constexpr std::string_view kHeadCount = "SELECT COUNT(*) FROM bw_native_automation_head";
constexpr std::string_view kHeadRow =
    "SELECT id,revision,policy_digest,enabled,stop_generation,due_at,backoff_until,active_cycle_id FROM "
    "bw_native_automation_head WHERE id=1";
constexpr std::string_view kStoreAnchorSet = "UPDATE bw_native_open_anchors SET anchor_set_sha256=?1";
constexpr std::string_view kCountAnchorSet = "SELECT COUNT(*) FROM bw_native_open_anchors WHERE anchor_set_sha256=?1";

Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

// Values must be known to be at most kMaxStored before they come here; a larger one would turn
// negative in the cast.
std::int64_t stored(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// A non-negative INTEGER column; a negative one breaks the anchor (Binding),
// another storage class is Database.
ProfileResult<std::uint64_t> anchor_count(const StatementUse& row, int column) {
  BW_TRY(auto value, row.int64_column(column));
  if (value < 0) return binding();
  return static_cast<std::uint64_t>(value);
}

// A 32-byte BLOB; another length is Binding, another storage class Database.
ProfileResult<RowDigest> anchor_sum(const StatementUse& row, int column) {
  BW_TRY(auto bytes, row.blob_column(column));
  RowDigest sum{};
  if (bytes.size() != sum.size()) return binding();
  std::copy(bytes.begin(), bytes.end(), sum.begin());
  return sum;
}

// The columns format, revision, row_count, open_count, high_water,
// state_sum, open_sum from `first` on.
ProfileResult<AnchorValues> anchor_values(const StatementUse& row, int first) {
  BW_TRY(auto format, row.int64_column(first));
  if (format != 1) return binding();
  AnchorValues values;
  std::uint64_t* counts[] = {&values.revision, &values.row_count, &values.open_count, &values.high_water};
  for (int i = 0; i < 4; ++i) {
    BW_TRY(auto count, anchor_count(row, first + 1 + i));
    *counts[i] = count;
  }
  BW_TRY(auto state_sum, anchor_sum(row, first + 5));
  BW_TRY(auto open_sum, anchor_sum(row, first + 6));
  values.state_sum = state_sum;
  values.open_sum = open_sum;
  return values;
}

// Reads one row by key and reduces it to what advance_open_anchor needs: digest, open flag and,
// where given, the id. The SELECT must list the same columns in the same order as the relation's
// scan, or the open column would point elsewhere and the digest could differ from a recomputed
// one. A missing row is a Database failure, never an absent state.
template <class... Keys>
ProfileResult<AnchorRowState> read_row_state(SqliteConnection& db, std::string_view sql,
                                             AnchorRelation relation, std::optional<std::int64_t> id,
                                             const Keys&... keys) {
  BW_TRY(auto use, db.statement(sql));
  BW_TRY_STATUS(use.bind_all(keys...));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(auto digest, profile_row_digest(anchor_relation_name(relation), use));
  const auto open_column = anchor_relation_open_column(relation);
  const bool open = open_column && use.column_kind(*open_column) == StatementUse::ColumnKind::Null;
  if (id) return AnchorRowState::row_with_id(*id, digest, open);
  return AnchorRowState::row(digest, open);
}

}  // namespace

ProfileResult<OpenAnchor> read_open_anchor(SqliteConnection& db, AnchorRelation relation) {
  BW_TRY(auto use, db.statement(kSelectAnchor));
  BW_TRY_STATUS(use.bind(1, anchor_relation_name(relation)));
  BW_TRY_STATUS(use.step_row());
  OpenAnchor anchor;
  anchor.relation = relation;
  BW_TRY(auto values, anchor_values(use, 0));
  anchor.values = values;
  BW_TRY(auto last, anchor_count(use, 7));
  anchor.last_generation = last;
  // Values that contradict each other stop here, before a caller can build on them. The set digest
  // read next is returned as stored; comparing it is verify_anchor_set's work.
  BW_TRY_STATUS(check_anchor_invariants(relation, anchor.values));
  BW_TRY(auto set, anchor_sum(use, 8));
  anchor.anchor_set_sha256 = set;
  return anchor;
}

ProfileStatus insert_open_anchor(SqliteConnection& db, AnchorRelation relation, std::uint64_t row_count,
                                 std::uint64_t open_count, std::uint64_t high_water, const RowDigest& state_sum,
                                 const RowDigest& open_sum, std::uint64_t last_generation) {
  if (row_count < open_count) return profile_error(ProfileErrorKind::Overflow);
  BW_TRY(auto expected, expected_anchor_revision(relation, row_count, open_count));
  // The cycles have no exact revision and start at 0, which check_anchor_invariants accepts only
  // for an empty relation: with one open row the least is already 1.
  const std::uint64_t revision = expected.value_or(0);
  if (row_count > kMaxStored || high_water > kMaxStored || revision > kMaxStored || last_generation > kMaxStored) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  const AnchorValues values{revision, row_count, open_count, high_water, state_sum, open_sum};
  BW_TRY_STATUS(check_anchor_invariants(relation, values));
  BW_TRY(auto use, db.statement(kInsertAnchor));
  // The set digest covers all ten anchors, so it cannot be computed while they are still being
  // inserted.
  const RowDigest placeholder{};
  BW_TRY_STATUS(use.bind_all(anchor_relation_name(relation), stored(revision), stored(row_count), stored(open_count),
                             stored(high_water), state_sum, open_sum, stored(last_generation), placeholder));
  return use.run();
}

// Absent before means an insert, absent after a removal, and a row on both sides a change; each
// adds 1 to the revision. The result must still fit expected_anchor_revision, which the closing
// digest checks. Pricing at 5 rows, 2 open, revision 8 goes to 6, 3, 9 with a new open row and to
// 6, 2, 10 when that row is closed. A row added already closed would give 6, 2, 9 where 10 is
// required, and is Binding.
ProfileStatus advance_open_anchor(SqliteConnection& db, std::uint64_t generation, AnchorRelation relation,
                                  const AnchorRowState& before, const AnchorRowState& after) {
  using Kind = AnchorRowState::Kind;
  if (before.kind == Kind::Absent && after.kind == Kind::Absent) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto old, read_open_anchor(db, relation));
  if (old.values.revision == kMaxStored || old.last_generation > generation) return binding();
  if (generation > kMaxStored) return profile_error(ProfileErrorKind::Overflow);

  AnchorValues next = old.values;
  next.revision = old.values.revision + 1;
  if (before.kind != Kind::Absent) {
    if (next.row_count == 0) return binding();
    --next.row_count;
    // Taking out the old digest and adding the new one updates the sum without reading the other
    // rows, which is why `before` must be the exact state the row had.
    next.state_sum = subtract_digest_u256(next.state_sum, before.digest);
    if (before.open) {
      if (next.open_count == 0) return binding();
      --next.open_count;
      next.open_sum = subtract_digest_u256(next.open_sum, before.digest);
    }
    // Only the newest row of an id relation may be named here: with a high water of 7, a before
    // state with id 6 is refused.
    if (before.kind == Kind::RowWithId && static_cast<std::uint64_t>(before.id) != old.values.high_water) {
      return binding();
    }
  }
  if (after.kind != Kind::Absent) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (next.row_count == kMax) return profile_error(ProfileErrorKind::Overflow);
    ++next.row_count;
    next.state_sum = add_digest_u256(next.state_sum, after.digest);
    if (after.open) {
      if (next.open_count == kMax) return profile_error(ProfileErrorKind::Overflow);
      ++next.open_count;
      next.open_sum = add_digest_u256(next.open_sum, after.digest);
    }
    if (after.kind == Kind::RowWithId) {
      if (after.id < 0) return binding();
      const auto id = static_cast<std::uint64_t>(after.id);
      if (before.kind == Kind::Absent) {
        if (old.values.high_water == kMax) return profile_error(ProfileErrorKind::Overflow);
        // The next id follows the high water directly, so 7 accepts only 8; this keeps the high
        // water equal to the row count.
        if (id != old.values.high_water + 1) return binding();
        next.high_water = id;
      } else if (id != old.values.high_water) {
        return binding();
      }
    }
  }
  if (next.row_count > kMaxStored || next.open_count > next.row_count || next.high_water > kMaxStored) {
    return profile_error(ProfileErrorKind::Overflow);
  }

  BW_TRY(auto use, db.statement(kAdvanceAnchor));
  BW_TRY_STATUS(use.bind_all(stored(next.revision), stored(next.row_count), stored(next.open_count),
                             stored(next.high_water), next.state_sum, next.open_sum, stored(generation),
                             anchor_relation_name(relation), stored(old.values.revision), stored(old.values.row_count),
                             stored(old.values.open_count), stored(old.values.high_water), old.values.state_sum,
                             old.values.open_sum, stored(old.last_generation), old.anchor_set_sha256));
  BW_TRY_STATUS(use.run());
  if (db.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  // This rereads every anchor and applies the invariants to the one just written. A refusal comes
  // after the UPDATE, so the caller must roll back rather than commit.
  return store_anchor_set_digest(db);
}

// Hashes the domain, the head row and then the ten anchors in name order, so the same contents
// give the same digest. With a bound, an anchor stamped above it is Binding;
// store_anchor_set_digest passes none.
ProfileResult<RowDigest> anchor_set_digest(SqliteConnection& db, std::optional<std::uint64_t> bound) {
  BW_TRY(auto anchors, db.statement(kAnchorsInOrder));
  FramedSha256 hash;
  hash.framed(kAnchorSetDomain);
  hash.framed(kHeadTable);
  {
    // Exactly one head row is required, since the digest reads only id 1 and a second row would go
    // unnoticed.
    BW_TRY(auto count, db.statement(kHeadCount));
    BW_TRY_STATUS(count.step_row());
    BW_TRY(auto heads, count.int64_column(0));
    if (heads != 1) return binding();
  }
  {
    BW_TRY(auto head, db.statement(kHeadRow));
    BW_TRY_STATUS(head.step_row());
    BW_TRY(auto digest, profile_row_digest(kHeadTable, head));
    hash.raw(digest);
  }
  std::size_t position = 0;
  for (;; ++position) {
    BW_TRY(auto row, anchors.step());
    if (!row) break;
    if (position >= kAnchorRelationCount) return binding();
    const AnchorRelation relation = kAnchorRelationsByName[position];
    const std::string_view name = anchor_relation_name(relation);
    // Position decides which relation is expected, so a missing, misnamed or surplus row fails.
    // The name is compared as raw bytes, and the TEXT check comes first so that a BLOB with the
    // same bytes is refused.
    if (anchors.column_kind(0) != StatementUse::ColumnKind::Text) return binding();
    BW_TRY(auto stored_name, anchors.raw_bytes_column(0));
    if (std::string_view(reinterpret_cast<const char*>(stored_name.data()), stored_name.size()) != name) {
      return binding();
    }
    BW_TRY(auto values, anchor_values(anchors, 1));
    BW_TRY(auto last, anchor_count(anchors, 8));
    if (bound && last > *bound) return binding();
    BW_TRY_STATUS(check_anchor_invariants(relation, values));
    hash.framed(name);
    hash.u64(1);
    hash.u64(values.revision);
    hash.u64(values.row_count);
    hash.u64(values.open_count);
    hash.u64(values.high_water);
    hash.raw(values.state_sum);
    hash.raw(values.open_sum);
    hash.u64(last);
  }
  // Fewer rows than relations: the names that are present matched, but the end of the list is
  // missing.
  if (position != kAnchorRelationCount) return binding();
  return hash.finish();
}

// The UPDATE has no WHERE clause, so the same digest lands in each anchor row, and the change
// count confirms that ten were written.
ProfileStatus store_anchor_set_digest(SqliteConnection& db) {
  BW_TRY(auto digest, anchor_set_digest(db, std::nullopt));
  BW_TRY(auto use, db.statement(kStoreAnchorSet));
  BW_TRY_STATUS(use.bind(1, digest));
  BW_TRY_STATUS(use.run());
  if (db.changes() != static_cast<long long>(kAnchorRelationCount)) return binding();
  return Ok<ProfileError>();
}

// Counts the rows that carry the recomputed digest; a single anchor with another value gives 9 and
// Binding.
ProfileStatus verify_anchor_set(SqliteConnection& db, std::uint64_t bound) {
  BW_TRY(auto digest, anchor_set_digest(db, bound));
  BW_TRY(auto use, db.statement(kCountAnchorSet));
  BW_TRY_STATUS(use.bind(1, digest));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(auto count, use.int64_column(0));
  if (count != static_cast<std::int64_t>(kAnchorRelationCount)) return binding();
  return Ok<ProfileError>();
}

ProfileResult<AnchorRowState> bounds_row_state(SqliteConnection& db, const std::string& policy_digest,
                                               const std::string& rig_id, const std::string& currency) {
  return read_row_state(db,
                        "SELECT policy_digest,rig_id,rig_number,currency,minimum,maximum FROM "
                        "bw_native_automation_bounds WHERE policy_digest=?1 AND rig_id=?2 AND currency=?3",
                        AnchorRelation::AutomationBounds, std::nullopt, policy_digest, rig_id, currency);
}

// Open while terminal_outcome, column 16, is NULL. A cycle may change many times while open, and
// each change needs this state taken before and after it.
ProfileResult<AnchorRowState> cycle_row_state(SqliteConnection& db, const std::string& cycle_id) {
  return read_row_state(
      db,
      "SELECT cycle_id,policy_digest,scope_digest,head_revision,stop_generation,started_at,started_generation,"
      "collection,collection_sha256,recommendation_request,recommendation_request_sha256,recommendation_reply,"
      "recommendation_reply_sha256,held_code,prepared,prepared_sha256,terminal_outcome,terminal_at,"
      "terminal_detail,terminal_generation FROM bw_native_automation_cycles WHERE cycle_id=?1",
      AnchorRelation::AutomationCycles, std::nullopt, cycle_id);
}

// position is part of the key but not an id with a high water, so no id is passed; the relation's
// high water has to stay 0.
ProfileResult<AnchorRowState> scope_member_row_state(SqliteConnection& db, const std::string& policy_digest,
                                                     std::int64_t position) {
  return read_row_state(db,
                        "SELECT policy_digest,position,rig_id,rig_number FROM bw_native_automation_scope_members "
                        "WHERE policy_digest=?1 AND position=?2",
                        AnchorRelation::AutomationScopeMembers, std::nullopt, policy_digest, position);
}

// The row is found by policy_digest, while policy_id only labels the state. It must be the id of
// that same row, because advance_open_anchor checks it against the high water.
ProfileResult<AnchorRowState> policy_row_state(SqliteConnection& db, const std::string& policy_digest,
                                               std::int64_t policy_id) {
  return read_row_state(db,
                        "SELECT policy_id,policy_digest,predecessor,created_at,recorded_generation,document,"
                        "document_sha256 FROM bw_native_automation_policies WHERE policy_digest=?1",
                        AnchorRelation::AutomationPolicies, policy_id, policy_digest);
}

ProfileResult<AnchorRowState> result_row_state(SqliteConnection& db, const std::string& provider_execution_id) {
  return read_row_state(
      db,
      "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,permit_request_id,outcome,"
      "resolved_at,evidence_sha256,resolved_generation FROM bw_native_automation_results WHERE "
      "provider_execution_id=?1",
      AnchorRelation::AutomationResults, std::nullopt, provider_execution_id);
}

ProfileResult<AnchorRowState> review_row_state(SqliteConnection& db, const std::string& review_id) {
  return read_row_state(db,
                        "SELECT review_id,policy_digest,scope_digest,started_at,started_generation,request,"
                        "request_sha256,reply,reply_sha256,completed_generation FROM bw_native_automation_reviews "
                        "WHERE review_id=?1",
                        AnchorRelation::AutomationReviews, std::nullopt, review_id);
}

// attempt_id is passed twice: as the id of the state and as the value bound to ?1.
ProfileResult<AnchorRowState> review_attempt_row_state(SqliteConnection& db, std::int64_t attempt_id) {
  return read_row_state(db,
                        "SELECT attempt_id,review_id,attempted_at,outcome,evidence_sha256,recorded_generation FROM "
                        "bw_native_automation_review_attempts WHERE attempt_id=?1",
                        AnchorRelation::AutomationReviewAttempts, attempt_id, attempt_id);
}

ProfileResult<AnchorRowState> history_row_state(SqliteConnection& db, std::int64_t history_id) {
  return read_row_state(db,
                        "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation FROM "
                        "bw_native_automation_history WHERE history_id=?1",
                        AnchorRelation::AutomationHistory, history_id, history_id);
}

}  // namespace bw
