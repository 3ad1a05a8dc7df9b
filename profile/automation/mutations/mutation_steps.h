#pragma once
// The steps the automation mutation kinds share, and the arm of each kind.
// Everything runs on the caller's open write transaction.

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/automation/mutations/automation_mutation.h"
#include "profile/profile_error.h"

namespace bw::automation_write {

// The generation as stored: 1 to the signed 64-bit maximum.
ProfileResult<std::int64_t> stored_generation(std::uint64_t generation);

// The largest id of the table plus one, 1 for an empty table, from a fixed
// "SELECT COALESCE(MAX(id),0)+1 FROM ..." text; Overflow when there is none.
ProfileResult<std::int64_t> next_table_id(SqliteConnection& db, std::string_view sql);

// Runs an UPDATE whose values are already bound; Conflict unless it changed
// exactly one row.
ProfileStatus run_single_update(SqliteConnection& db, StatementUse& update);

// Conflict while any result of any cycle is unresolved.
ProfileStatus refuse_unresolved_results(SqliteConnection& db);

// After a head update: the head is read back with its checks, then the
// anchor-set digest that covers it is rewritten.
ProfileStatus finish_head_change(SqliteConnection& db);

ProfileStatus save_policy(SqliteConnection& db, std::uint64_t generation, const SavePolicyMutation& m);
ProfileStatus enable_automation(SqliteConnection& db, std::uint64_t generation, const EnableAutomationMutation& m);
ProfileStatus stop_automation(SqliteConnection& db, const StopAutomationMutation& m);
ProfileStatus reschedule_automation(SqliteConnection& db, const RescheduleAutomationMutation& m);
ProfileStatus insert_review(SqliteConnection& db, std::uint64_t generation, const InsertReviewMutation& m);
ProfileStatus append_review_attempt(SqliteConnection& db, std::uint64_t generation,
                                    const AppendReviewAttemptMutation& m);
ProfileStatus complete_review(SqliteConnection& db, std::uint64_t generation, const CompleteReviewMutation& m);
ProfileStatus start_cycle(SqliteConnection& db, std::uint64_t generation, const StartCycleMutation& m);
ProfileStatus record_cycle_stage(SqliteConnection& db, std::uint64_t generation, const RecordCycleStageMutation& m);
ProfileStatus insert_result(SqliteConnection& db, std::uint64_t generation, const InsertResultMutation& m);
ProfileStatus resolve_result(SqliteConnection& db, std::uint64_t generation, const ResolveResultMutation& m);

}  // namespace bw::automation_write
