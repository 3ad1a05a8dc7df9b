#pragma once
// The records that the cycle, result and history reads return, and the
// builders that turn stored columns into the shared automation records:
// a cycle start, a cycle terminal, a result binding and a result
// resolution. Every builder checks the forms of its parts and answers
// Corrupt for one that is ill-formed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/automation/tables/automation_records.h"
#include "profile/profile_error.h"

namespace bw {

struct CycleTerminal {
  CycleOutcome outcome = CycleOutcome::Applied;
  std::uint64_t terminal_at = 0;  // as stored
  std::string detail;             // as stored

  friend bool operator==(const CycleTerminal&, const CycleTerminal&) = default;
};

// One checked row of bw_native_automation_cycles. The stored terminal
// generation is checked, not returned.
struct AutomationCycle {
  CycleStart start;
  std::uint64_t started_generation = 0;
  std::optional<DigestedDocument> collection;
  std::optional<DigestedDocument> recommendation_request;  // present exactly with the reply
  std::optional<DigestedDocument> recommendation_reply;
  std::optional<std::string> held_code;  // as stored
  std::optional<DigestedDocument> prepared;
  std::optional<CycleTerminal> terminal;
};

// One decoded result row; its generations are checked, not returned.
struct AutomationResult {
  AutomationResultBinding binding;
  std::optional<ResultResolution> resolution;
};

struct UnresolvedResultPage {
  std::vector<AutomationResultBinding> results;  // in provider_execution_id order
  // The last result's provider_execution_id when more unresolved results
  // follow; absent on the last page.
  std::optional<std::string> next_after;
};

struct AutomationHistoryEntry {
  std::uint64_t history_id = 0;
  std::string cycle_id;
  CycleOutcome outcome = CycleOutcome::Applied;
  std::uint64_t terminal_at = 0;
  std::string detail_code;
  AutomationCycle cycle;
};

// The outcome of a stored cycle or history row: exactly one of the five
// texts, case-sensitive; anything else is Corrupt.
ProfileResult<CycleOutcome> parse_history_outcome(std::string_view text);

// Whether a history row claims exactly its cycle's terminal: the same
// outcome, terminal time (a negative stored time never matches) and detail.
// Never true for a cycle without a terminal.
bool history_agrees_with_terminal(const std::optional<CycleTerminal>& terminal, CycleOutcome outcome,
                                  std::int64_t terminal_at, std::string_view detail);

// A cycle start from stored columns: cycle_id an opaque id, both digests
// digests and started_at at least 1 (head_revision and stop_generation are
// not checked); else Corrupt.
ProfileResult<CycleStart> new_cycle_reference(std::string cycle_id, std::string policy_digest,
                                              std::string scope_digest, std::int64_t head_revision,
                                              std::int64_t stop_generation, std::int64_t started_at);

// The terminal of a stored cycle; an outcome text that is not one of the
// five is Corrupt. terminal_at and the detail are kept as stored.
ProfileResult<CycleTerminal> parse_cycle_terminal(std::string_view outcome, std::uint64_t terminal_at,
                                                  std::string detail);

// A resolution from its parts: evidence a digest and resolved_at at least 1,
// else Corrupt.
ProfileResult<ResultResolution> new_digest_reference(ResultOutcome outcome, std::int64_t resolved_at,
                                                     std::string evidence_sha256);

// A resolution from its stored columns: the outcome text one of the five
// result outcomes (case-sensitive, else Corrupt), then new_digest_reference.
ProfileResult<ResultResolution> parse_result_outcome(std::string_view outcome, std::int64_t resolved_at,
                                                     std::string evidence_sha256);

// cycle_id and provider_execution_id opaque ids, permit_request_id 16 to
// 128 of the same alphabet and unlike the provider execution id, bound_at
// at least 1, rig_id a canonical rig id; else Corrupt.
ProfileStatus validate_automation_result_ids(const AutomationResultBinding& binding);

// The binding from its parts, checked by validate_automation_result_ids.
ProfileResult<AutomationResultBinding> new_automation_result_binding(std::string cycle_id, std::string rig_id,
                                                                     std::string provider_execution_id,
                                                                     std::string permit_request_id,
                                                                     std::int64_t bound_at,
                                                                     PricingCurrency currency);

}  // namespace bw
