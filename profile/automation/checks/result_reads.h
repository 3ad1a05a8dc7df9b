#pragma once
// The checked reads of bw_native_automation_results: one decoded row, the
// check of the whole table against the generation bound, a page of
// unresolved results, the results of one cycle and the check of all
// results of one cycle. Every statement asks for one row more than it may
// return. They write nothing and run inside the caller's transaction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/automation/checks/cycle_records.h"
#include "profile/profile_error.h"

namespace bw {

inline constexpr std::uint16_t kMaxUnresolvedPage = 256;
inline constexpr std::size_t kMaxListedCycleResults = 1000;
inline constexpr std::size_t kMaxCheckedCycleResults = 5000;

// The current row of a statement that selects the eleven result columns in
// their order: provider_execution_id, cycle_id, rig_id, currency, bound_at,
// bound_generation, permit_request_id, outcome, resolved_at,
// evidence_sha256, resolved_generation. Runs no statement of its own.
ProfileResult<AutomationResult> decode_automation_result(const StatementUse& row, std::uint64_t generation);

// The results anchor, the invalid-row condition and the largest bound and
// resolved generations, all against `generation` (Binding).
ProfileStatus check_result_generations(SqliteConnection& db, std::uint64_t generation);

// Up to `limit` (1 to 256, else Corrupt) unresolved results after the
// cursor `after`, through the partial index of unresolved rows (without it:
// Database). Each result's cycle is read and its rig must be in the scope of
// the cycle's policy.
ProfileResult<UnresolvedResultPage> list_unresolved_automation_results(SqliteConnection& db,
                                                                       std::uint64_t generation,
                                                                       const std::optional<std::string>& after,
                                                                       std::uint16_t limit);

// The results of one cycle, by rig number, then currency text, then
// provider execution id; more than 1000 is Overflow.
ProfileResult<std::vector<AutomationResult>> list_cycle_automation_results(SqliteConnection& db,
                                                                           std::uint64_t generation,
                                                                           const std::string& cycle_id);

// Every result of one cycle decoded and checked against the cycle's scope;
// more than 5000 is Binding.
ProfileStatus check_cycle_results(SqliteConnection& db, std::uint64_t generation, const std::string& cycle_id);

}  // namespace bw
