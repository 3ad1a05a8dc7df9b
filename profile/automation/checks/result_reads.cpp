#include "profile/automation/checks/result_reads.h"

#include <string>
#include <string_view>
#include <utility>

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/tables/stored_columns.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/store/schema/native_schema.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

// The rows of the partial index bw_native_automation_result_invalid: its own
// WHERE clause, so that the check and the index can never part.
constexpr std::string_view kInvalidResultWhere =
    kAutomationResultInvalidIndex.substr(kAutomationResultInvalidIndex.find(" WHERE ") + 1);
static_assert(kInvalidResultWhere.starts_with("WHERE typeof(provider_execution_id)"));

const std::string& invalid_result_exists() {
  static const std::string sql =
      "SELECT EXISTS(SELECT 1 FROM bw_native_automation_results " + std::string(kInvalidResultWhere) + ")";
  return sql;
}

constexpr std::string_view kMaxBoundGeneration = "SELECT MAX(bound_generation) FROM bw_native_automation_results";
constexpr std::string_view kMaxResolvedGeneration =
    "SELECT MAX(resolved_generation) FROM bw_native_automation_results\n"
    "WHERE resolved_generation IS NOT NULL";
constexpr std::string_view kUnresolvedPage =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,permit_request_id,\n"
    "         outcome,resolved_at,evidence_sha256,resolved_generation FROM bw_native_automation_results\n"
    "         INDEXED BY bw_native_automation_unresolved\n"
    "         WHERE outcome IS NULL AND provider_execution_id>?1 ORDER BY provider_execution_id LIMIT ?2";
constexpr std::string_view kCycleResults =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,\n"
    "permit_request_id,outcome,resolved_at,evidence_sha256,resolved_generation\n"
    "FROM bw_native_automation_results\n"
    "WHERE cycle_id=?1\n"
    "ORDER BY length(rig_id),rig_id,currency,provider_execution_id LIMIT ?2";
constexpr std::string_view kCheckedCycleResults =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,permit_request_id,\n"
    "outcome,resolved_at,evidence_sha256,resolved_generation\n"
    "FROM bw_native_automation_results\n"
    "WHERE cycle_id=?1 ORDER BY cycle_id,provider_execution_id LIMIT ?2";

Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

ProfileResult<std::optional<std::uint64_t>> single_optional_count(SqliteConnection& db, std::string_view sql) {
  auto use = db.statement(sql);
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  return optional_count_column(*use, 0);
}

// A decoded result of `cycle` whose rig is in the scope of its policy.
ProfileStatus check_result_in_scope(SqliteConnection& db, const AutomationCycle& cycle,
                                    const AutomationResult& result) {
  if (result.binding.cycle_id != cycle.start.cycle_id) return binding();
  auto member = scope_member_exists(db, cycle.start.policy_digest, result.binding.rig_id);
  if (!member) return Err{member.error()};
  if (!*member) return binding();
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AutomationResult> decode_automation_result(const StatementUse& row, std::uint64_t generation) {
  auto provider_execution_id = row.text_column(0);
  if (!provider_execution_id) return Err{provider_execution_id.error()};
  auto cycle_id = row.text_column(1);
  if (!cycle_id) return Err{cycle_id.error()};
  auto rig_id = row.text_column(2);
  if (!rig_id) return Err{rig_id.error()};
  auto currency_text = row.text_column(3);
  if (!currency_text) return Err{currency_text.error()};
  auto bound_at = row.count_column(4);
  if (!bound_at) return Err{bound_at.error()};
  auto bound_generation = row.count_column(5);
  if (!bound_generation) return Err{bound_generation.error()};
  auto permit_request_id = row.text_column(6);
  if (!permit_request_id) return Err{permit_request_id.error()};
  auto outcome = optional_text_column(row, 7);
  if (!outcome) return Err{outcome.error()};
  auto resolved_at = optional_count_column(row, 8);
  if (!resolved_at) return Err{resolved_at.error()};
  auto evidence_sha256 = optional_text_column(row, 9);
  if (!evidence_sha256) return Err{evidence_sha256.error()};
  auto resolved_generation = optional_count_column(row, 10);
  if (!resolved_generation) return Err{resolved_generation.error()};

  const bool resolved = outcome->has_value();
  if (!is_within_generation(*bound_generation, generation)) return binding();
  if (resolved_at->has_value() != resolved) return binding();
  if (resolved_generation->has_value() != resolved || evidence_sha256->has_value() != resolved ||
      (*resolved_at && **resolved_at == 0)) {
    return binding();
  }
  if (*evidence_sha256 && !is_automation_digest(**evidence_sha256)) return binding();
  if (*resolved_generation &&
      (**resolved_generation < *bound_generation || **resolved_generation > generation)) {
    return binding();
  }
  auto canonical_rig = parse_canonical_rig_id(*rig_id);
  if (!canonical_rig) return Err{canonical_rig.error()};
  auto currency = parse_stored_currency(*currency_text);
  if (!currency) return Err{currency.error()};
  auto result_binding =
      new_automation_result_binding(std::move(*cycle_id), std::move(*canonical_rig), std::move(*provider_execution_id),
                                    std::move(*permit_request_id), as_signed(*bound_at), *currency);
  if (!result_binding) return Err{result_binding.error()};

  AutomationResult result{std::move(*result_binding), std::nullopt};
  if (resolved) {
    auto resolution = parse_result_outcome(**outcome, as_signed(**resolved_at), std::move(**evidence_sha256));
    if (!resolution) return Err{resolution.error()};
    result.resolution = std::move(*resolution);
  }
  return result;
}

ProfileStatus check_result_generations(SqliteConnection& db, std::uint64_t generation) {
  auto anchor = read_open_anchor(db, AnchorRelation::AutomationResults);
  if (!anchor) return Err{anchor.error()};
  if (anchor->last_generation > generation) return binding();
  {
    auto use = db.statement(invalid_result_exists());
    if (!use) return Err{use.error()};
    if (auto row = use->step_row(); !row) return row;
    auto invalid = use->flag_column(0);
    if (!invalid) return Err{invalid.error()};
    if (*invalid) return binding();
  }
  for (std::string_view sql : {kMaxBoundGeneration, kMaxResolvedGeneration}) {
    auto largest = single_optional_count(db, sql);
    if (!largest) return Err{largest.error()};
    if (*largest && **largest > generation) return binding();
  }
  return Ok<ProfileError>();
}

ProfileResult<UnresolvedResultPage> list_unresolved_automation_results(SqliteConnection& db,
                                                                       std::uint64_t generation,
                                                                       const std::optional<std::string>& after,
                                                                       std::uint16_t limit) {
  if (auto checked = check_result_generations(db, generation); !checked) return Err{checked.error()};
  if (limit == 0 || limit > kMaxUnresolvedPage) return profile_error(ProfileErrorKind::Corrupt);
  auto use = db.statement(kUnresolvedPage);
  if (!use) return Err{use.error()};
  const std::string cursor = after.value_or(std::string());
  if (auto bound = use->bind_all(cursor, static_cast<std::int64_t>(limit) + 1); !bound) return Err{bound.error()};
  UnresolvedResultPage page;
  for (;;) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) break;
    if (page.results.size() == limit) {
      page.next_after = page.results.back().provider_execution_id;
      break;
    }
    auto result = decode_automation_result(*use, generation);
    if (!result) return Err{result.error()};
    if (result->resolution) return binding();
    auto cycle = read_automation_cycle(db, generation, result->binding.cycle_id);
    if (!cycle) return Err{cycle.error()};
    if (auto in_scope = check_result_in_scope(db, *cycle, *result); !in_scope) return Err{in_scope.error()};
    page.results.push_back(std::move(result->binding));
  }
  return page;
}

ProfileResult<std::vector<AutomationResult>> list_cycle_automation_results(SqliteConnection& db,
                                                                           std::uint64_t generation,
                                                                           const std::string& cycle_id) {
  if (auto checked = check_result_generations(db, generation); !checked) return Err{checked.error()};
  auto use = db.statement(kCycleResults);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(cycle_id, static_cast<std::int64_t>(kMaxListedCycleResults) + 1); !bound) {
    return Err{bound.error()};
  }
  auto cycle = read_automation_cycle(db, generation, cycle_id);
  if (!cycle) return Err{cycle.error()};
  std::vector<AutomationResult> results;
  for (;;) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) break;
    if (results.size() == kMaxListedCycleResults) return profile_error(ProfileErrorKind::Overflow);
    auto result = decode_automation_result(*use, generation);
    if (!result) return Err{result.error()};
    if (auto in_scope = check_result_in_scope(db, *cycle, *result); !in_scope) return Err{in_scope.error()};
    results.push_back(std::move(*result));
  }
  return results;
}

ProfileStatus check_cycle_results(SqliteConnection& db, std::uint64_t generation, const std::string& cycle_id) {
  auto cycle = read_automation_cycle(db, generation, cycle_id);
  if (!cycle) return Err{cycle.error()};
  auto use = db.statement(kCheckedCycleResults);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(cycle_id, static_cast<std::int64_t>(kMaxCheckedCycleResults) + 1); !bound) {
    return bound;
  }
  for (std::size_t taken = 0;; ++taken) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) break;
    if (taken == kMaxCheckedCycleResults) return binding();
    auto result = decode_automation_result(*use, generation);
    if (!result) return Err{result.error()};
    if (auto in_scope = check_result_in_scope(db, *cycle, *result); !in_scope) return in_scope;
  }
  return Ok<ProfileError>();
}

}  // namespace bw
