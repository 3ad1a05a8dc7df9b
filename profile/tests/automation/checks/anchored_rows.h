#pragma once
// Rows of the automation store written straight with SQL, as a fault or a
// bulk fill would, and anchors recomputed from whatever rows are stored so
// that the store is consistent again. Shared by the tests and the
// integrity benchmark; it needs no test framework.

#include <cstdint>
#include <string>

#include "core/util/sha.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/documents/automation_policy.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw::automation_checks_test {

// Every anchor set to its relation's rows, with the revision its rules give
// (two changes per closed cycle), stamped `last_generation`, then the
// anchor-set digest rewritten.
inline ProfileStatus reanchor_all(SqliteConnection& db, std::uint64_t last_generation) {
  for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
    auto totals = recompute_anchor_totals(db, relation);
    if (!totals) return Err{totals.error()};
    auto revision = expected_anchor_revision(relation, totals->row_count, totals->open_count);
    if (!revision) return Err{revision.error()};
    const std::uint64_t value = revision->value_or(2 * totals->row_count - totals->open_count);
    auto use = db.statement(
        "UPDATE bw_native_open_anchors SET revision=?1,row_count=?2,open_count=?3,high_water=?4,state_sum=?5,"
        "open_sum=?6,last_generation=?7 WHERE relation=?8");
    if (!use) return Err{use.error()};
    BW_TRY_STATUS(use->bind_all(static_cast<std::int64_t>(value), static_cast<std::int64_t>(totals->row_count),
                                static_cast<std::int64_t>(totals->open_count),
                                static_cast<std::int64_t>(totals->high_water), totals->state_sum, totals->open_sum,
                                static_cast<std::int64_t>(last_generation), anchor_relation_name(relation)));
    BW_TRY_STATUS(use->run());
  }
  return store_anchor_set_digest(db);
}

// The policy row with its scope member and bound rows.
inline ProfileStatus store_policy_rows(SqliteConnection& db, const AutomationPolicy& policy, std::int64_t policy_id,
                                       std::int64_t generation) {
  auto document = automation_policy_document(policy);
  if (!document) return Err{document.error()};
  {
    auto insert = db.statement("INSERT INTO bw_native_automation_policies VALUES(?1,?2,?3,?4,?5,?6,?7)");
    if (!insert) return Err{insert.error()};
    BW_TRY_STATUS(insert->bind_all(policy_id, policy.policy_digest, policy.predecessor,
                                   static_cast<std::int64_t>(policy.created_at), generation, bytes_of(*document),
                                   sha256_hex(*document)));
    BW_TRY_STATUS(insert->run());
  }
  for (std::size_t i = 0; i < policy.members.size(); ++i) {
    auto member = db.statement("INSERT INTO bw_native_automation_scope_members VALUES(?1,?2,?3,?4)");
    if (!member) return Err{member.error()};
    BW_TRY_STATUS(member->bind_all(policy.policy_digest, static_cast<std::int64_t>(i), policy.members[i],
                                   static_cast<std::int64_t>(std::stoll(policy.members[i]))));
    BW_TRY_STATUS(member->run());
  }
  for (const RigBounds& rig : policy.bounds) {
    auto row = db.statement("INSERT INTO bw_native_automation_bounds VALUES(?1,?2,?3,?4,?5,?6)");
    if (!row) return Err{row.error()};
    BW_TRY_STATUS(row->bind_all(policy.policy_digest, rig.rig_id, static_cast<std::int64_t>(std::stoll(rig.rig_id)),
                                pricing_currency_text(rig.currency), rig.minimum, rig.maximum));
    BW_TRY_STATUS(row->run());
  }
  return Ok<ProfileError>();
}

}  // namespace bw::automation_checks_test
