#pragma once
// Every change to the automatic-pricing tables is one AutomationMutation,
// applied on the open write transaction of the profile store. The writer
// checks its payload, compares and sets the automation head and the
// write-once columns, advances the open anchor of every row it touches and
// reads back what it wrote. It never begins, commits or rolls back: on any
// failure the enclosing write rolls back everything, this call's
// statements included.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "profile/automation/tables/automation_records.h"
#include "profile/documents/automation_policy.h"
#include "profile/profile_error.h"

namespace bw {

struct SavePolicyMutation {
  AutomationPolicy policy;
};
struct EnableAutomationMutation {
  std::int64_t expected_revision = 0;
  std::string policy_digest;
  std::optional<std::int64_t> due_at;
};
struct StopAutomationMutation {
  std::int64_t expected_revision = 0;
};
struct RescheduleAutomationMutation {
  std::int64_t expected_revision = 0;
  std::optional<std::int64_t> due_at;
  std::optional<std::int64_t> backoff_until;
};
struct InsertReviewMutation {
  AutomationReview review;
};
struct AppendReviewAttemptMutation {
  ReviewAttempt attempt;
};
struct CompleteReviewMutation {
  std::string review_id;
  DigestedDocument reply;
};
struct StartCycleMutation {
  CycleStart cycle;
};
struct RecordCycleStageMutation {
  std::string cycle_id;
  CycleStage stage;
};
struct InsertResultMutation {
  AutomationResultBinding binding;
};
struct ResolveResultMutation {
  std::string provider_execution_id;
  ResultResolution resolution;
};

// The variant index is the mutation's kind (0 to 10).
using AutomationMutation =
    std::variant<SavePolicyMutation, EnableAutomationMutation, StopAutomationMutation, RescheduleAutomationMutation,
                 InsertReviewMutation, AppendReviewAttemptMutation, CompleteReviewMutation, StartCycleMutation,
                 RecordCycleStageMutation, InsertResultMutation, ResolveResultMutation>;

// Applies one mutation on `db`'s open write transaction. `generation` is the
// generation this write commits (the stored one plus one): every generation
// column it fills receives it and every read-back is bounded by it.
ProfileStatus apply_automation_mutation(SqliteConnection& db, std::uint64_t generation,
                                        const AutomationMutation& mutation);

// Whether a stored result already has the binding's provider execution id,
// or its permit request id, or its cycle, rig and currency together.
ProfileResult<bool> automation_result_exists(SqliteConnection& db, const AutomationResultBinding& binding);

}  // namespace bw
