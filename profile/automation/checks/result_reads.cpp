/*
 * Decodes stored result rows and ties each to its cycle and to the scope of that cycle's policy.
 * Every row goes through decode_automation_result and then check_result_in_scope. The two list
 * functions first run check_result_generations over the whole table; check_cycle_results does not,
 * and verify_native_table_integrity runs that check before it. Each row query asks for one row
 * more than its limit, and the extra row means something different in each: a further page,
 * Overflow or Binding.
 */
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
// The + 1 above skips the leading space. If the index text had no " WHERE ", find would give npos,
// npos + 1 would wrap to 0 and the whole index text would be taken; this stops the build instead.
static_assert(kInvalidResultWhere.starts_with("WHERE typeof(provider_execution_id)"));

// Built on the first call and kept until the process exits, so the returned reference stays valid.
const std::string& invalid_result_exists() {
  static const std::string sql =
      "SELECT EXISTS(SELECT 1 FROM bw_native_automation_results " + std::string(kInvalidResultWhere) + ")";
  return sql;
}

constexpr std::string_view kMaxBoundGeneration = "SELECT MAX(bound_generation) FROM bw_native_automation_results";
constexpr std::string_view kMaxResolvedGeneration =
    "SELECT MAX(resolved_generation) FROM bw_native_automation_results\n"
    "WHERE resolved_generation IS NOT NULL";
// The three row queries list the same eleven columns in the same order, because
// decode_automation_result reads them by position. INDEXED BY makes SQLite refuse the statement
// when it cannot use that index, rather than fall back to a scan.
constexpr std::string_view kUnresolvedPage =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,permit_request_id,\n"
    "         outcome,resolved_at,evidence_sha256,resolved_generation FROM bw_native_automation_results\n"
    "         INDEXED BY bw_native_automation_unresolved\n"
    "         WHERE outcome IS NULL AND provider_execution_id>?1 ORDER BY provider_execution_id LIMIT ?2";
// Ordering by length before text puts a rig id of 9 ahead of 10; text order alone would put 10
// first.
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

// For aggregate queries, which give one row even for an empty table; the NULL they then hold comes
// back as absent.
ProfileResult<std::optional<std::uint64_t>> single_optional_count(SqliteConnection& db, std::string_view sql) {
  BW_TRY(auto use, db.statement(sql));
  BW_TRY_STATUS(use.step_row());
  return optional_count_column(use, 0);
}

// A decoded result of `cycle` whose rig is in the scope of its policy.
ProfileStatus check_result_in_scope(SqliteConnection& db, const AutomationCycle& cycle,
                                    const AutomationResult& result) {
  // The membership test below uses the cycle's policy, so it says something about the result only
  // if the result belongs to that cycle.
  if (result.binding.cycle_id != cycle.start.cycle_id) return profile_binding();
  BW_TRY(const bool member, scope_member_exists(db, cycle.start.policy_digest, result.binding.rig_id));
  if (!member) return profile_binding();
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AutomationResult> decode_automation_result(const StatementUse& row, std::uint64_t generation) {
  BW_TRY((auto [provider_execution_id, cycle_id, rig_id, currency_text, bound_at, bound_generation, permit_request_id,
               outcome, resolved_at, evidence_sha256, resolved_generation]),
         row.columns<std::string, std::string, std::string, std::string, std::uint64_t, std::uint64_t, std::string,
                     std::optional<std::string>, std::optional<std::uint64_t>, std::optional<std::string>,
                     std::optional<std::uint64_t>>());

  // The outcome decides whether the row is resolved; time, digest and generation must all be
  // present with it or all be absent with it.
  const bool resolved = outcome.has_value();
  if (!is_within_generation(bound_generation, generation)) return profile_binding();
  if (resolved_at.has_value() != resolved) return profile_binding();
  if (resolved_generation.has_value() != resolved || evidence_sha256.has_value() != resolved ||
      (resolved_at && *resolved_at == 0)) {
    return profile_binding();
  }
  // Tested here, like the zero time above, so that a bad stored value is Binding;
  // parse_result_outcome would answer Corrupt for it.
  if (evidence_sha256 && !is_automation_digest(*evidence_sha256)) return profile_binding();
  // For a result bound in generation 4 under a bound of 10, a resolved generation of 4 to 10
  // passes, while 3 or 11 is Binding.
  if (resolved_generation && (*resolved_generation < bound_generation || *resolved_generation > generation)) {
    return profile_binding();
  }
  BW_TRY(auto canonical_rig, parse_canonical_rig_id(rig_id));
  BW_TRY(const auto currency, parse_stored_currency(currency_text));
  // The ids and bound_at get their form checks in this builder, so an ill-formed one ends the
  // decoding with Corrupt.
  BW_TRY(auto result_binding,
         new_automation_result_binding(std::move(cycle_id), std::move(canonical_rig), std::move(provider_execution_id),
                                       std::move(permit_request_id), as_signed(bound_at), currency));

  AutomationResult result{std::move(result_binding), std::nullopt};
  if (resolved) {
    // Both dereferences rest on the presence checks above.
    BW_TRY(result.resolution, parse_result_outcome(*outcome, as_signed(*resolved_at), std::move(*evidence_sha256)));
  }
  return result;
}

// Judges the table as a whole, without decoding rows: the anchor's last generation, then any row
// that meets the invalid index's condition, then the largest bound and resolved generations.
ProfileStatus check_result_generations(SqliteConnection& db, std::uint64_t generation) {
  BW_TRY(const auto anchor, read_open_anchor(db, AnchorRelation::AutomationResults));
  if (anchor.last_generation > generation) return profile_binding();
  {
    BW_TRY(auto use, db.statement(invalid_result_exists()));
    BW_TRY_STATUS(use.step_row());
    BW_TRY(const bool invalid, use.flag_column(0));
    if (invalid) return profile_binding();
  }
  for (std::string_view sql : {kMaxBoundGeneration, kMaxResolvedGeneration}) {
    BW_TRY(const auto largest, single_optional_count(db, sql));
    // Absent means that no row has such a generation, and there is nothing to compare.
    if (largest && *largest > generation) return profile_binding();
  }
  return Ok<ProfileError>();
}

ProfileResult<UnresolvedResultPage> list_unresolved_automation_results(SqliteConnection& db,
                                                                       std::uint64_t generation,
                                                                       const std::optional<std::string>& after,
                                                                       std::uint16_t limit) {
  // Runs ahead of the limit test, so a store that fails it is reported even when the limit is
  // wrong too.
  BW_TRY_STATUS(check_result_generations(db, generation));
  if (limit == 0 || limit > kMaxUnresolvedPage) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto use, db.statement(kUnresolvedPage));
  // Without a cursor a default string is bound, which sorts before any other text, so the page
  // starts at the first id.
  const std::string cursor = after.value_or(std::string());
  BW_TRY_STATUS(use.bind_all(cursor, std::int64_t{limit} + 1));
  UnresolvedResultPage page;
  for (;;) {
    BW_TRY(const bool more, use.step());
    if (!more) break;
    // With a limit of 2, three rows are asked for. If the third arrives, the page is full:
    // next_after becomes the second result's id and the third row is left undecoded for the next
    // page, whose query starts strictly after that id.
    if (page.results.size() == limit) {
      page.next_after = page.results.back().provider_execution_id;
      break;
    }
    BW_TRY(AutomationResult result, decode_automation_result(use, generation));
    if (result.resolution) return profile_binding();
    // Read for each result, since one page can hold results of several cycles.
    BW_TRY(const AutomationCycle cycle, read_automation_cycle(db, generation, result.binding.cycle_id));
    BW_TRY_STATUS(check_result_in_scope(db, cycle, result));
    page.results.push_back(std::move(result.binding));
  }
  return page;
}

ProfileResult<std::vector<AutomationResult>> list_cycle_automation_results(SqliteConnection& db,
                                                                           std::uint64_t generation,
                                                                           const std::string& cycle_id) {
  BW_TRY_STATUS(check_result_generations(db, generation));
  BW_TRY(auto use, db.statement(kCycleResults));
  BW_TRY_STATUS(use.bind_all(cycle_id, kMaxListedCycleResults + 1));
  // Read even if no results follow, so an unknown cycle_id is an error and not an empty list.
  BW_TRY(const AutomationCycle cycle, read_automation_cycle(db, generation, cycle_id));
  std::vector<AutomationResult> results;
  for (;;) {
    BW_TRY(const bool more, use.step());
    if (!more) break;
    // A list that would be cut short is refused, so a returned list is complete.
    if (results.size() == kMaxListedCycleResults) return profile_error(ProfileErrorKind::Overflow);
    BW_TRY(AutomationResult result, decode_automation_result(use, generation));
    BW_TRY_STATUS(check_result_in_scope(db, cycle, result));
    results.push_back(std::move(result));
  }
  return results;
}

ProfileStatus check_cycle_results(SqliteConnection& db, std::uint64_t generation, const std::string& cycle_id) {
  // Supplies the policy digest for the scope tests and fails for an unknown cycle before any
  // result is read.
  BW_TRY(const AutomationCycle cycle, read_automation_cycle(db, generation, cycle_id));
  BW_TRY(auto use, db.statement(kCheckedCycleResults));
  BW_TRY_STATUS(use.bind_all(cycle_id, kMaxCheckedCycleResults + 1));
  for (std::size_t taken = 0;; ++taken) {
    BW_TRY(const bool more, use.step());
    if (!more) break;
    // Exactly kMaxCheckedCycleResults rows pass; the extra row requested above is what reveals a
    // larger set.
    if (taken == kMaxCheckedCycleResults) return profile_binding();
    BW_TRY(const AutomationResult result, decode_automation_result(use, generation));
    BW_TRY_STATUS(check_result_in_scope(db, cycle, result));
  }
  return Ok<ProfileError>();
}

}  // namespace bw
