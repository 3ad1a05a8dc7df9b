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

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }
Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ProfileStatus check_scope_members(SqliteConnection& db, const AutomationPolicy& policy) {
  auto use = db.statement(kScopeMembers);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, policy.policy_digest); !bound) return bound;
  std::uint64_t k = 0;
  for (;; ++k) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) break;
    auto position = use->count_column(0);
    if (!position) return Err{position.error()};
    auto rig_id = use->text_column(1);
    if (!rig_id) return Err{rig_id.error()};
    auto rig_number = use->count_column(2);
    if (!rig_number) return Err{rig_number.error()};
    if (*position != k || k >= policy.members.size() || *rig_id != policy.members[k]) return binding();
    if (auto canonical = parse_canonical_rig_id(*rig_id); !canonical) return Err{canonical.error()};
    auto number = parse_rig_number(*rig_id);
    if (!number) return Err{number.error()};
    if (*number != *rig_number) return binding();
  }
  if (k != policy.members.size()) return binding();
  return Ok<ProfileError>();
}

ProfileStatus check_bounds(SqliteConnection& db, const AutomationPolicy& policy) {
  auto use = db.statement(kBounds);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, policy.policy_digest); !bound) return bound;
  std::size_t k = 0;
  for (;; ++k) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) break;
    auto rig_id = use->text_column(0);
    if (!rig_id) return Err{rig_id.error()};
    auto rig_number = use->count_column(1);
    if (!rig_number) return Err{rig_number.error()};
    auto currency_text = use->text_column(2);
    if (!currency_text) return Err{currency_text.error()};
    auto minimum = optional_text_column(*use, 3);
    if (!minimum) return Err{minimum.error()};
    auto maximum = optional_text_column(*use, 4);
    if (!maximum) return Err{maximum.error()};

    if (k >= policy.bounds.size()) return binding();
    const RigBounds& expected = policy.bounds[k];
    if (expected.rig_id != *rig_id) return binding();
    auto number = parse_rig_number(expected.rig_id);
    if (!number) return Err{number.error()};
    if (*number != *rig_number) return binding();
    auto currency = parse_stored_currency(*currency_text);
    if (!currency) return Err{currency.error()};
    if (*currency != expected.currency) return binding();
    if (*minimum != expected.minimum || *maximum != expected.maximum) return binding();
  }
  if (k != policy.bounds.size()) return binding();
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AutomationHead> read_automation_head(SqliteConnection& db) {
  {
    auto count = db.statement(kHeadCount);
    if (!count) return Err{count.error()};
    if (auto row = count->step_row(); !row) return Err{row.error()};
    auto rows = count->count_column(0);
    if (!rows) return Err{rows.error()};
    if (*rows != 1) return corrupt();
  }
  auto use = db.statement(kHeadRow);
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  AutomationHead head;
  auto revision = use->count_column(0);
  if (!revision) return Err{revision.error()};
  auto policy_digest = optional_text_column(*use, 1);
  if (!policy_digest) return Err{policy_digest.error()};
  auto enabled = use->count_column(2);
  if (!enabled) return Err{enabled.error()};
  auto stop_generation = use->count_column(3);
  if (!stop_generation) return Err{stop_generation.error()};
  auto due_at = optional_count_column(*use, 4);
  if (!due_at) return Err{due_at.error()};
  auto backoff_until = optional_count_column(*use, 5);
  if (!backoff_until) return Err{backoff_until.error()};
  auto active_cycle_id = optional_text_column(*use, 6);
  if (!active_cycle_id) return Err{active_cycle_id.error()};

  if (*enabled > 1) return binding();
  if (*policy_digest && !is_digest_text(**policy_digest)) return corrupt();
  if (*enabled == 1 && !*policy_digest) return corrupt();
  if ((*due_at && **due_at == 0) || (*backoff_until && **backoff_until == 0)) return corrupt();
  head.revision = *revision;
  head.policy_digest = std::move(*policy_digest);
  head.enabled = *enabled == 1;
  head.stop_generation = *stop_generation;
  head.due_at = *due_at;
  head.backoff_until = *backoff_until;
  head.active_cycle_id = std::move(*active_cycle_id);
  return head;
}

ProfileResult<AutomationPolicy> read_automation_policy(SqliteConnection& db, std::uint64_t generation,
                                                       const std::string& policy_digest) {
  if (!is_digest_text(policy_digest)) return corrupt();
  AutomationPolicy policy;
  std::string document_key;
  {
    auto use = db.statement(kPolicyRow);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, policy_digest); !bound) return Err{bound.error()};
    if (auto row = use->step_row(); !row) return Err{row.error()};
    auto stored_digest = use->text_column(0);
    if (!stored_digest) return Err{stored_digest.error()};
    auto predecessor = optional_text_column(*use, 1);
    if (!predecessor) return Err{predecessor.error()};
    auto created_at = use->count_column(2);
    if (!created_at) return Err{created_at.error()};
    auto recorded_generation = use->count_column(3);
    if (!recorded_generation) return Err{recorded_generation.error()};
    auto document = use->blob_column(4);
    if (!document) return Err{document.error()};
    auto document_sha256 = use->text_column(5);
    if (!document_sha256) return Err{document_sha256.error()};

    if (*stored_digest != policy_digest || document_sha256->size() != 64) return binding();
    if (!is_digest_text(*document_sha256)) return binding();
    // No length bound here: the stored document is judged by its digest.
    if (!matches_sha256_hex(*document_sha256, as_text(*document))) return binding();
    if (!is_within_generation(*recorded_generation, generation)) return binding();
    document_key = *document_sha256;
    PolicyDocumentMemo& memo = process_policy_document_memo();
    if (auto known = memo.lookup(*document_sha256)) {
      policy = std::move(*known);
    } else {
      auto decoded = decode_automation_policy(as_text(*document));
      if (!decoded) return corrupt();
      policy = std::move(*decoded);
      if (auto verified = verify_automation_policy(policy); !verified) return Err{verified.error()};
      memo.offer(*document_sha256, policy);
    }
    if (policy.policy_digest != policy_digest || policy.predecessor != *predecessor ||
        policy.created_at != *created_at) {
      return binding();
    }
  }
  PolicyDocumentMemo& memo = process_policy_document_memo();
  auto mark = read_connection_change_mark(db);
  if (mark && memo.rows_checked_at(document_key, *mark)) return policy;
  if (auto members = check_scope_members(db, policy); !members) return Err{members.error()};
  if (auto bounds = check_bounds(db, policy); !bounds) return Err{bounds.error()};
  if (mark) memo.rows_checked(document_key, *mark);
  return policy;
}

ProfileResult<std::optional<AutomationPolicy>> latest_automation_policy_digest(SqliteConnection& db,
                                                                               std::uint64_t generation) {
  std::string digest;
  {
    auto use = db.statement(kLatestPolicy);
    if (!use) return Err{use.error()};
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) return std::optional<AutomationPolicy>{};
    auto text = use->text_column(0);
    if (!text) return Err{text.error()};
    digest = std::move(*text);
  }
  auto policy = read_automation_policy(db, generation, digest);
  if (!policy) return Err{policy.error()};
  return std::optional<AutomationPolicy>{std::move(*policy)};
}

ProfileResult<StoredAutomationReview> read_automation_review(SqliteConnection& db, std::uint64_t generation,
                                                             const std::string& review_id) {
  StoredAutomationReview stored;
  std::string policy_digest;
  std::string scope_digest;
  std::int64_t started_at = 0;
  DigestedDocument request;
  {
    auto use = db.statement(kReviewRow);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, review_id); !bound) return Err{bound.error()};
    if (auto row = use->step_row(); !row) return Err{row.error()};
    auto policy = use->text_column(0);
    if (!policy) return Err{policy.error()};
    auto scope = use->text_column(1);
    if (!scope) return Err{scope.error()};
    auto started = use->count_column(2);
    if (!started) return Err{started.error()};
    auto started_generation = use->count_column(3);
    if (!started_generation) return Err{started_generation.error()};
    auto request_bytes = use->blob_column(4);
    if (!request_bytes) return Err{request_bytes.error()};
    auto request_sha256 = use->text_column(5);
    if (!request_sha256) return Err{request_sha256.error()};
    auto reply = optional_blob_column(*use, 6);
    if (!reply) return Err{reply.error()};
    auto reply_sha256 = optional_text_column(*use, 7);
    if (!reply_sha256) return Err{reply_sha256.error()};
    auto completed_generation = optional_count_column(*use, 8);
    if (!completed_generation) return Err{completed_generation.error()};

    if (!is_within_generation(*started_generation, generation)) return binding();
    if (reply->has_value() != reply_sha256->has_value() || reply->has_value() != completed_generation->has_value()) {
      return binding();
    }
    if (*completed_generation &&
        (**completed_generation < *started_generation || **completed_generation > generation)) {
      return binding();
    }
    if (auto verified = verify_document_sha256(*request_bytes, *request_sha256); !verified) {
      return Err{verified.error()};
    }
    // Read as an integer of at least 0; one above the signed range cannot be a time.
    if (*started > static_cast<std::uint64_t>(INT64_MAX)) return corrupt();
    policy_digest = std::move(*policy);
    scope_digest = std::move(*scope);
    started_at = static_cast<std::int64_t>(*started);
    request = {std::move(*request_bytes), std::move(*request_sha256)};
    stored.started_generation = *started_generation;
    stored.completed_generation = *completed_generation;
    if (*reply) stored.reply = DigestedDocument{std::move(**reply), std::move(**reply_sha256)};
  }
  auto review = new_automation_review(review_id, policy_digest, scope_digest, std::move(request), started_at);
  if (!review) return Err{review.error()};
  stored.review = std::move(*review);
  auto policy = read_automation_policy(db, generation, stored.review.policy_digest);
  if (!policy) return Err{policy.error()};
  if (policy->scope_digest != stored.review.scope_digest) return binding();
  if (stored.reply) {
    if (auto verified = check_digested_document(*stored.reply); !verified) return Err{verified.error()};
  }
  return stored;
}

}  // namespace bw
