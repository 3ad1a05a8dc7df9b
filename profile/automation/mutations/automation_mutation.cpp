/*
 * Hands each mutation to the one step that carries it out and returns that step's status
 * unchanged.
 */
#include "profile/automation/mutations/automation_mutation.h"

#include "profile/automation/mutations/mutation_steps.h"

namespace bw {

ProfileStatus apply_automation_mutation(SqliteConnection& db, std::uint64_t generation,
                                        const AutomationMutation& mutation) {
  using namespace automation_write;
  // The case number, the std::get index and the position in AutomationMutation must agree. An
  // alternative inserted in the middle shifts every later number, so the cases after it have to be
  // renumbered too.
  switch (mutation.index()) {
    case 0: return save_policy(db, generation, std::get<0>(mutation));
    case 1: return enable_automation(db, generation, std::get<1>(mutation));
    // Stopping and rescheduling are the two steps that are not given the generation.
    case 2: return stop_automation(db, std::get<2>(mutation));
    case 3: return reschedule_automation(db, std::get<3>(mutation));
    case 4: return insert_review(db, generation, std::get<4>(mutation));
    case 5: return append_review_attempt(db, generation, std::get<5>(mutation));
    case 6: return complete_review(db, generation, std::get<6>(mutation));
    case 7: return start_cycle(db, generation, std::get<7>(mutation));
    case 8: return record_cycle_stage(db, generation, std::get<8>(mutation));
    case 9: return insert_result(db, generation, std::get<9>(mutation));
    case 10: return resolve_result(db, generation, std::get<10>(mutation));
    default: return profile_error(ProfileErrorKind::Corrupt);  // a valueless variant
  }
}

}  // namespace bw
