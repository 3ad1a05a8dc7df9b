// Saving a policy: one policy row, its scope members and bounds, each
// anchored as it is inserted, then the policy read back.

#include <limits>

#include "core/util/sha.h"
#include "profile/automation/mutations/mutation_steps.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/store/schema/rig_ids.h"

namespace bw::automation_write {
namespace {

// The newest policy is the one with the highest policy_id, which is the last saved because
// next_table_id gives each new row an id above all the others.
constexpr std::string_view kNewestPolicyDigest =
    "SELECT policy_digest FROM bw_native_automation_policies ORDER BY policy_id DESC LIMIT 1";
constexpr std::string_view kNextPolicyId = "SELECT COALESCE(MAX(policy_id),0)+1 FROM bw_native_automation_policies";
constexpr std::string_view kInsertPolicy =
    "INSERT INTO bw_native_automation_policies(policy_id,policy_digest,predecessor,created_at,recorded_generation,"
    "document,document_sha256) VALUES(?1,?2,?3,?4,?5,?6,?7)";
// The position is the member's index in the policy's list, counted from 0, so the order of the
// list is stored too.
constexpr std::string_view kInsertScopeMember =
    "INSERT INTO bw_native_automation_scope_members(policy_digest,position,rig_id,rig_number) VALUES(?1,?2,?3,?4)";
constexpr std::string_view kInsertBound =
    "INSERT INTO bw_native_automation_bounds(policy_digest,rig_id,rig_number,currency,minimum,maximum) "
    "VALUES(?1,?2,?3,?4,?5,?6)";

// The rig number as the tables store it: a signed INTEGER, so a canonical id
// past its range cannot be stored either (Corrupt).
ProfileResult<std::int64_t> stored_rig_number(const std::string& rig_id) {
  // Parsed as unsigned first: 9223372036854775807 can be stored, while 9223372036854775808 parses
  // but is refused below.
  BW_TRY(auto number, parse_rig_number(rig_id));
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  return static_cast<std::int64_t>(number);
}

// Policies form one chain: the first has no predecessor, each later one
// names the newest saved before it.
ProfileStatus check_predecessor(SqliteConnection& db, const AutomationPolicy& policy) {
  // Has to run before the policy row is inserted, or the new policy would be found as its own
  // predecessor. If the newest digest is A, the new policy has to name A; naming B, or nothing, is
  // a Conflict. Two policies prepared on the same predecessor therefore cannot both be saved.
  BW_TRY(auto use, db.statement(kNewestPolicyDigest));
  BW_TRY(auto row, use.step());
  // No row means the table is empty, and then a named predecessor is the error.
  if (!row) {
    if (policy.predecessor) return profile_error(ProfileErrorKind::Conflict);
    return Ok<ProfileError>();
  }
  BW_TRY(auto newest, use.text_column(0));
  if (!policy.predecessor || *policy.predecessor != newest) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

// The generation passed here is the signed value from stored_generation, unlike the unsigned one
// that the member and bound inserts hand to their anchors.
ProfileStatus insert_policy_row(SqliteConnection& db, std::int64_t generation, std::int64_t policy_id,
                                const AutomationPolicy& policy, const std::string& document) {
  // The time is unsigned in the policy but goes into a signed column, so a larger value is refused
  // before it is bound.
  if (policy.created_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY(auto insert, db.statement(kInsertPolicy));
  // The hash is taken over the same document text whose bytes are stored beside it, so the row can
  // be checked against itself.
  BW_TRY_STATUS(insert.bind_all(policy_id, policy.policy_digest, policy.predecessor, policy.created_at, generation,
                                bytes_of(document), sha256_hex(document)));
  return insert.run();
}

// Inserts one member, reads its row back by policy digest and position, and anchors it as new. The
// rig number is converted first, so a bad id fails before the insert.
ProfileStatus insert_scope_member(SqliteConnection& db, std::uint64_t generation, const std::string& policy_digest,
                                  std::int64_t position, const std::string& rig_id) {
  BW_TRY(auto number, stored_rig_number(rig_id));
  {
    BW_TRY(auto insert, db.statement(kInsertScopeMember));
    BW_TRY_STATUS(insert.bind_all(policy_digest, position, rig_id, number));
    BW_TRY_STATUS(insert.run());
  }
  BW_TRY(auto after, scope_member_row_state(db, policy_digest, position));
  return advance_open_anchor(db, generation, AnchorRelation::AutomationScopeMembers, AnchorRowState::absent(),
                             after);
}

ProfileStatus insert_bound(SqliteConnection& db, std::uint64_t generation, const std::string& policy_digest,
                           const RigBounds& bound_row) {
  BW_TRY(auto number, stored_rig_number(bound_row.rig_id));
  // The currency text is bound into the row and then used again, with the policy digest and rig
  // id, to find that row for its anchor. A rig can thus have separate bounds in several
  // currencies.
  const std::string currency(pricing_currency_text(bound_row.currency));
  {
    BW_TRY(auto insert, db.statement(kInsertBound));
    BW_TRY_STATUS(
        insert.bind_all(policy_digest, bound_row.rig_id, number, currency, bound_row.minimum, bound_row.maximum));
    BW_TRY_STATUS(insert.run());
  }
  BW_TRY(auto after, bounds_row_state(db, policy_digest, bound_row.rig_id, currency));
  return advance_open_anchor(db, generation, AnchorRelation::AutomationBounds, AnchorRowState::absent(), after);
}

}  // namespace

// Checks the policy and its place in the chain, then writes the policy row, the members and the
// bounds, anchoring each row before the next is inserted. A failure partway returns with the
// earlier rows already written; nothing here removes them, so that is left to the caller's
// transaction.
ProfileStatus save_policy(SqliteConnection& db, std::uint64_t generation, const SavePolicyMutation& m) {
  const AutomationPolicy& policy = m.policy;
  BW_TRY_STATUS(verify_automation_policy(policy));
  BW_TRY(auto stored, stored_generation(generation));
  BW_TRY_STATUS(check_predecessor(db, policy));
  // The document is built before an id is taken or a row written, so a policy that cannot be put
  // into document form changes nothing.
  auto document = automation_policy_document(policy);
  if (!document) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto policy_id, next_table_id(db, kNextPolicyId));
  BW_TRY_STATUS(insert_policy_row(db, stored, policy_id, policy, *document));
  {
    BW_TRY(auto after, policy_row_state(db, policy.policy_digest, policy_id));
    BW_TRY_STATUS(advance_open_anchor(db, generation, AnchorRelation::AutomationPolicies,
                                      AnchorRowState::absent(), after));
  }
  for (std::size_t i = 0; i < policy.members.size(); ++i) {
    BW_TRY_STATUS(insert_scope_member(db, generation, policy.policy_digest, static_cast<std::int64_t>(i),
                                      policy.members[i]));
  }
  for (const RigBounds& bound_row : policy.bounds) {
    BW_TRY_STATUS(insert_bound(db, generation, policy.policy_digest, bound_row));
  }
  // Comes last because the policy is read back by its digest once its members and bounds are in
  // place.
  BW_TRY_STATUS(read_automation_policy(db, generation, policy.policy_digest));
  return Ok<ProfileError>();
}

}  // namespace bw::automation_write
