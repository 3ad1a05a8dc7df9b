/*
 * Reads automation rows and returns them only once they agree with each other. A policy is taken
 * from its stored document, whose hash, digest and generation are checked first, and the scope
 * member and bound rows must then repeat that document entry by entry. A review is rebuilt from
 * its row and then reads its policy the same way, so a review whose policy does not pass is
 * refused too. Decoded policies and passed row checks are remembered in a process-wide memo, which
 * spares later reads the same work.
 */
#include "profile/automation/tables/automation_reads.h"

#include <utility>
#include <vector>

#include "core/util/hex.h"
#include "profile/automation/tables/policy_document_memo.h"
#include "profile/automation/tables/stored_columns.h"
#include "profile/store/schema/rig_ids.h"
#include "profile/store/schema/stored_texts.h"

namespace bw {
namespace {

constexpr std::string_view kHeadCount = "SELECT COUNT(*) FROM bw_native_automation_head";
constexpr std::string_view kHeadRow =
    "SELECT revision,policy_digest,enabled,stop_generation,due_at,backoff_until,active_cycle_id\n"
    "FROM bw_native_automation_head WHERE id=1";
constexpr std::string_view kPolicyRow =
    "SELECT policy_digest,predecessor,created_at,recorded_generation,document,document_sha256\n"
    "FROM bw_native_automation_policies WHERE policy_digest=?1";
constexpr std::string_view kScopeMembers =
    "SELECT position,rig_id,rig_number FROM bw_native_automation_scope_members\n"
    "WHERE policy_digest=?1 ORDER BY position";
// check_bounds compares these rows with policy.bounds by index, so the order here must be the
// document's order: by rig number, then BTC, LTC, ETH, DOGE, BCH. Sorting by the currency text
// would put BCH first and refuse sound policies.
constexpr std::string_view kBounds =
    "SELECT rig_id,rig_number,currency,minimum,maximum FROM bw_native_automation_bounds\n"
    "WHERE policy_digest=?1 ORDER BY rig_number,\n"
    "CASE currency WHEN 'BTC' THEN 0 WHEN 'LTC' THEN 1 WHEN 'ETH' THEN 2\n"
    "WHEN 'DOGE' THEN 3 WHEN 'BCH' THEN 4 ELSE 5 END";
constexpr std::string_view kLatestPolicy =
    "SELECT policy_digest FROM bw_native_automation_policies ORDER BY policy_id DESC LIMIT 1";
constexpr std::string_view kReviewRow =
    "SELECT policy_digest,scope_digest,started_at,started_generation,request,request_sha256,\n"
    "reply,reply_sha256,completed_generation FROM bw_native_automation_reviews WHERE review_id=?1";

// The view borrows the vector's bytes, so it must not outlive the vector.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Walks the rows in position order beside policy.members. With three members the rows must be 0,
// 1, 2: if row 1 is gone, position 2 arrives at k=1 and is Binding; if row 2 is gone, the loop
// ends with k=2 and the final count check refuses it.
ProfileStatus check_scope_members(SqliteConnection& db, const AutomationPolicy& policy) {
  BW_TRY(auto use, db.statement(kScopeMembers));
  BW_TRY_STATUS(use.bind(1, policy.policy_digest));
  std::uint64_t k = 0;
  for (;; ++k) {
    BW_TRY(const bool more, use.step());
    if (!more) break;
    BW_TRY((const auto [position, rig_id, rig_number]), use.columns<std::uint64_t, std::string, std::uint64_t>());
    // The size test stands before the index, so a surplus row is refused without reading past the
    // members.
    if (position != k || k >= policy.members.size() || rig_id != policy.members[k]) return profile_binding();
    BW_TRY_STATUS(parse_canonical_rig_id(rig_id));
    // The stored number is a second form of the id, and scope_member_exists searches by both, so
    // the two must agree.
    BW_TRY(const auto number, parse_rig_number(rig_id));
    if (number != rig_number) return profile_binding();
  }
  if (k != policy.members.size()) return profile_binding();
  return Ok<ProfileError>();
}

// The same walk as for scope members, but the bound rows carry no position, so the query's order
// alone pairs each row with its entry. An absent minimum or maximum matches only an absent one.
ProfileStatus check_bounds(SqliteConnection& db, const AutomationPolicy& policy) {
  BW_TRY(auto use, db.statement(kBounds));
  BW_TRY_STATUS(use.bind(1, policy.policy_digest));
  std::size_t k = 0;
  for (;; ++k) {
    BW_TRY(const bool more, use.step());
    if (!more) break;
    BW_TRY((const auto [rig_id, rig_number, currency_text, minimum, maximum]),
           use.columns<std::string, std::uint64_t, std::string, std::optional<std::string>,
                       std::optional<std::string>>());

    if (k >= policy.bounds.size()) return profile_binding();
    const RigBounds& expected = policy.bounds[k];
    if (expected.rig_id != rig_id) return profile_binding();
    BW_TRY(const auto number, parse_rig_number(expected.rig_id));
    if (number != rig_number) return profile_binding();
    BW_TRY(const auto currency, parse_stored_currency(currency_text));
    if (currency != expected.currency) return profile_binding();
    if (minimum != expected.minimum || maximum != expected.maximum) return profile_binding();
  }
  if (k != policy.bounds.size()) return profile_binding();
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AutomationHead> read_automation_head(SqliteConnection& db) {
  {
    BW_TRY(auto count, db.statement(kHeadCount));
    BW_TRY_STATUS(count.step_row());
    BW_TRY(const std::uint64_t rows, count.count_column(0));
    // The next query sees only id 1, so this count is what makes a second head row Corrupt.
    if (rows != 1) return profile_corrupt();
  }
  BW_TRY(auto use, db.statement(kHeadRow));
  BW_TRY_STATUS(use.step_row());
  AutomationHead head;
  BW_TRY((auto [revision, policy_digest, enabled, stop_generation, due_at, backoff_until, active_cycle_id]),
         use.columns<std::uint64_t, std::optional<std::string>, std::uint64_t, std::uint64_t,
                     std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::optional<std::string>>());

  if (enabled > 1) return profile_binding();
  if (policy_digest && !is_digest_text(*policy_digest)) return profile_corrupt();
  // An enabled head must name a policy; a disabled one may keep its digest or have none.
  if (enabled == 1 && !policy_digest) return profile_corrupt();
  // Null is the only way to say that no time is set, so a stored 0 is refused and not taken as
  // absent.
  if ((due_at && *due_at == 0) || (backoff_until && *backoff_until == 0)) return profile_corrupt();
  head.revision = revision;
  head.policy_digest = std::move(policy_digest);
  head.enabled = enabled == 1;
  head.stop_generation = stop_generation;
  head.due_at = due_at;
  head.backoff_until = backoff_until;
  head.active_cycle_id = std::move(active_cycle_id);
  return head;
}

// Checks run from the document outwards: hash, generation, decoded content, the row's own columns,
// then the member and bound rows. The digest's form is tested before any statement runs.
ProfileResult<AutomationPolicy> read_automation_policy(SqliteConnection& db, std::uint64_t generation,
                                                       const std::string& policy_digest) {
  if (!is_digest_text(policy_digest)) return profile_corrupt();
  AutomationPolicy policy;
  std::string document_key;
  {
    BW_TRY(auto use, db.statement(kPolicyRow));
    BW_TRY_STATUS(use.bind(1, policy_digest));
    BW_TRY_STATUS(use.step_row());
    BW_TRY((const auto [stored_digest, predecessor, created_at, recorded_generation, document, document_sha256]),
           use.columns<std::string, std::optional<std::string>, std::uint64_t, std::uint64_t,
                       std::vector<std::uint8_t>, std::string>());

    if (stored_digest != policy_digest || document_sha256.size() != 64) return profile_binding();
    if (!is_digest_text(document_sha256)) return profile_binding();
    // No length bound here: the stored document is judged by its digest.
    if (!matches_sha256_hex(document_sha256, as_text(document))) return profile_binding();
    // For a bound of 7, generations 1 to 7 pass. A stored 0 wraps to the largest 64-bit value when
    // 1 is subtracted, so it fails the same single comparison.
    if (!is_within_generation(recorded_generation, generation)) return profile_binding();
    document_key = document_sha256;
    PolicyDocumentMemo& memo = process_policy_document_memo();
    // The hash was matched against the stored bytes just above, so a hit stands for this very
    // document, and decoding and verifying can be skipped. The memo is offered a policy only after
    // it has verified.
    if (auto known = memo.lookup(document_sha256)) {
      policy = std::move(*known);
    } else {
      auto decoded = decode_automation_policy(as_text(document));
      if (!decoded) return profile_corrupt();
      policy = std::move(*decoded);
      BW_TRY_STATUS(verify_automation_policy(policy));
      memo.offer(document_sha256, policy);
    }
    // Needed on a memo hit as well: the memo vouches for the document, not for the columns of the
    // row that holds it.
    if (policy.policy_digest != policy_digest || policy.predecessor != predecessor ||
        policy.created_at != created_at) {
      return profile_binding();
    }
  }
  PolicyDocumentMemo& memo = process_policy_document_memo();
  // The mark is read before the row checks and recorded only after both pass, so a failed check is
  // never remembered. Without a mark the rows are checked on every call.
  auto mark = read_connection_change_mark(db);
  if (mark && memo.rows_checked_at(document_key, *mark)) return policy;
  BW_TRY_STATUS(check_scope_members(db, policy));
  BW_TRY_STATUS(check_bounds(db, policy));
  if (mark) memo.rows_checked(document_key, *mark);
  return policy;
}

// Returns the whole checked policy, not just its digest. If the newest policy fails a check, that
// error is returned; there is no falling back to an older one.
ProfileResult<std::optional<AutomationPolicy>> latest_automation_policy_digest(SqliteConnection& db,
                                                                               std::uint64_t generation) {
  std::string digest;
  {
    BW_TRY(auto use, db.statement(kLatestPolicy));
    BW_TRY(const bool found, use.step());
    if (!found) return std::optional<AutomationPolicy>{};
    BW_TRY(digest, use.text_column(0));
  }
  BW_TRY(auto policy, read_automation_policy(db, generation, digest));
  return std::optional<AutomationPolicy>{std::move(policy)};
}

// The row's values are moved into locals so that its statement ends with the inner block, before
// the policy is read.
ProfileResult<StoredAutomationReview> read_automation_review(SqliteConnection& db, std::uint64_t generation,
                                                             const std::string& review_id) {
  StoredAutomationReview stored;
  std::string policy_digest;
  std::string scope_digest;
  std::int64_t started_at = 0;
  DigestedDocument request;
  {
    BW_TRY(auto use, db.statement(kReviewRow));
    BW_TRY_STATUS(use.bind(1, review_id));
    BW_TRY_STATUS(use.step_row());
    BW_TRY((auto [policy, scope, started, started_generation, request_bytes, request_sha256, reply, reply_sha256,
                  completed_generation]),
           use.columns<std::string, std::string, std::uint64_t, std::uint64_t, std::vector<std::uint8_t>,
                       std::string, std::optional<std::vector<std::uint8_t>>, std::optional<std::string>,
                       std::optional<std::uint64_t>>());

    if (!is_within_generation(started_generation, generation)) return profile_binding();
    // The reply, its hash and its completed generation are all present or all null; comparing the
    // reply with each of the other two covers every mix.
    if (reply.has_value() != reply_sha256.has_value() || reply.has_value() != completed_generation.has_value()) {
      return profile_binding();
    }
    // With a start at 5 and a bound of 9, completion at 5 to 9 passes, while 4 or 10 is Binding.
    if (completed_generation && (*completed_generation < started_generation || *completed_generation > generation)) {
      return profile_binding();
    }
    BW_TRY_STATUS(verify_document_sha256(request_bytes, request_sha256));
    // Read as an integer of at least 0; one above the signed range cannot be a time.
    if (started > static_cast<std::uint64_t>(INT64_MAX)) return profile_corrupt();
    policy_digest = std::move(policy);
    scope_digest = std::move(scope);
    started_at = static_cast<std::int64_t>(started);
    request = {std::move(request_bytes), std::move(request_sha256)};
    stored.started_generation = started_generation;
    stored.completed_generation = completed_generation;
    if (reply) stored.reply = DigestedDocument{std::move(*reply), std::move(*reply_sha256)};
  }
  BW_TRY(stored.review, new_automation_review(review_id, policy_digest, scope_digest, std::move(request), started_at));
  BW_TRY(const auto policy, read_automation_policy(db, generation, stored.review.policy_digest));
  // The review keeps its own scope digest, which must be that of the policy it names.
  if (policy.scope_digest != stored.review.scope_digest) return profile_binding();
  if (stored.reply) {
    BW_TRY_STATUS(check_digested_document(*stored.reply));
  }
  return stored;
}

}  // namespace bw
