#pragma once
// Closing an automatic cycle: its held code and terminal stage (which also
// appends the history row and frees the head), the head's next due time,
// the settlement of a cycle from its member results, and the recording of
// one member's result. Each store write is its own committed mutation;
// inconsistencies are InvalidRequest and are found before anything is
// written; store errors are passed on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/pricing/cycle_records/automation_targets.h"
#include "core/json/json.h"
#include "core/pricing/pending.h"
#include "core/protocol/installation_signer.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

class ProfileHandle;

// `due`: reschedule the (enabled) head to it after the closing; none leaves
// the head's schedule as it is.
StorageStatus close_cycle(ProfileHandle& handle, const std::string& cycle_id,
                          std::optional<std::string_view> held_code, CycleOutcome outcome,
                          std::string_view detail, std::int64_t terminal_at, std::optional<std::int64_t> due);

// The next due time is the earliest rest's end over the head's policy
// targets, counting this cycle's target as priced at `terminal_at`; a turned
// off head is not rescheduled.
StorageStatus close_cycle_and_schedule(ProfileHandle& handle, const std::string& cycle_id,
                                       std::optional<std::string_view> held_code, CycleOutcome outcome,
                                       std::string_view detail, std::int64_t terminal_at, std::uint32_t cadence);

// Settles a cycle whose member results are resolved and answers its
// sentence; a cohort with members still unresolved stays open and answers
// its progress. `unchanged` cohort members were found already at the common
// rate at `terminal_at`: they count as settled without a result and the
// sentence names them.
StorageResult<std::string> describe_cycle_outcome(ProfileHandle& handle, const std::string& cycle_id,
                                                  std::int64_t terminal_at, ResultOutcome member_outcome,
                                                  std::uint32_t cadence,
                                                  const std::vector<TargetPair>& unchanged = {});

// Execution states 8 to 11 (settled, not applied, observed after unknown,
// not sent) map to the member's outcome; any other is refused.
StorageStatus resolve_cycle_member_result(ProfileHandle& handle, const std::string& cycle_id,
                                          const std::string& provider_execution_id, std::uint8_t execution_state,
                                          std::int64_t resolved_at, const std::string& evidence_sha256);

struct CycleCohort {
  AutomationTarget marker;
  Pending request;
  Json reply;
  std::string reply_document;
};

// None for a single-rig cycle (no marker, or a single-rig marker).
StorageResult<std::optional<CycleCohort>> read_cycle_cohort(const AutomationCycle& cycle,
                                                            const Ed25519PublicKey& installation_key);
StorageResult<std::optional<CycleCohort>> load_cycle_cohort(ProfileHandle& handle, const std::string& cycle_id);

}  // namespace bw
