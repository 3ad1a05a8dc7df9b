#pragma once
// The rows of bw_native_open_anchors: read, insert, the compare-and-set
// advance that every writer of an anchored relation runs once per row it
// inserts or changes, and the anchor-set digest over all ten anchors and
// the automation head row. Everything runs on the caller's open
// transaction; nothing here begins, commits or rolls back.

#include <cstdint>
#include <optional>
#include <string>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/row_digest.h"

namespace bw {

struct OpenAnchor {
  AnchorRelation relation = AnchorRelation::Pricing;
  AnchorValues values;
  std::uint64_t last_generation = 0;
  RowDigest anchor_set_sha256{};
};

// One relation row before or after a change.
struct AnchorRowState {
  enum class Kind : std::uint8_t { Absent, Row, RowWithId };
  Kind kind = Kind::Absent;
  std::int64_t id = 0;  // RowWithId only
  RowDigest digest{};
  bool open = false;

  static AnchorRowState absent() { return {}; }
  static AnchorRowState row(const RowDigest& digest, bool open) { return {Kind::Row, 0, digest, open}; }
  static AnchorRowState row_with_id(std::int64_t id, const RowDigest& digest, bool open) {
    return {Kind::RowWithId, id, digest, open};
  }
};

ProfileResult<OpenAnchor> read_open_anchor(SqliteConnection& db, AnchorRelation relation);

// Inserts an anchor with the revision its counts require (0 for
// automation_cycles) and a zero placeholder for the anchor-set digest; the
// caller then runs store_anchor_set_digest.
ProfileStatus insert_open_anchor(SqliteConnection& db, AnchorRelation relation, std::uint64_t row_count,
                                 std::uint64_t open_count, std::uint64_t high_water, const RowDigest& state_sum,
                                 const RowDigest& open_sum, std::uint64_t last_generation);

// Moves the relation's anchor from `before` to `after` of one row, stamped
// with `generation` (the generation the enclosing write commits), then
// rewrites the anchor-set digest. A change the relation's rules forbid is
// Binding; a stale anchor is Conflict.
ProfileStatus advance_open_anchor(SqliteConnection& db, std::uint64_t generation, AnchorRelation relation,
                                  const AnchorRowState& before, const AnchorRowState& after);

// The digest over the head row and the ten anchors, each checked on the way;
// with a bound, an anchor last changed above it is Binding.
ProfileResult<RowDigest> anchor_set_digest(SqliteConnection& db, std::optional<std::uint64_t> bound);
ProfileStatus store_anchor_set_digest(SqliteConnection& db);
// Binding unless all ten anchor rows carry the digest computed under `bound`.
ProfileStatus verify_anchor_set(SqliteConnection& db, std::uint64_t bound);

// The row states of the automation relations, read by key; a missing row is
// Database. The relations with an id take it from the caller.
ProfileResult<AnchorRowState> bounds_row_state(SqliteConnection& db, const std::string& policy_digest,
                                               const std::string& rig_id, const std::string& currency);
ProfileResult<AnchorRowState> cycle_row_state(SqliteConnection& db, const std::string& cycle_id);
ProfileResult<AnchorRowState> scope_member_row_state(SqliteConnection& db, const std::string& policy_digest,
                                                     std::int64_t position);
ProfileResult<AnchorRowState> policy_row_state(SqliteConnection& db, const std::string& policy_digest,
                                               std::int64_t policy_id);
ProfileResult<AnchorRowState> result_row_state(SqliteConnection& db, const std::string& provider_execution_id);
ProfileResult<AnchorRowState> review_row_state(SqliteConnection& db, const std::string& review_id);
ProfileResult<AnchorRowState> review_attempt_row_state(SqliteConnection& db, std::int64_t attempt_id);
ProfileResult<AnchorRowState> history_row_state(SqliteConnection& db, std::int64_t history_id);

}  // namespace bw
