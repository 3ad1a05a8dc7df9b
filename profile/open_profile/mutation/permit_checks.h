#pragma once
// The checks of an automation permit before it is recorded: the result row
// it binds, the cycle and head it belongs to, and the recommendation the
// cycle stored, read again from the pricing table.

#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/profile_error.h"

namespace bw {

// Binding for another write kind (before anything is read), Corrupt for
// malformed result ids or an unparsable recommendation reply, Conflict for a
// terminal or superseded cycle or a permit or result already stored,
// Overflow for an exhausted head revision, Binding for a permit or
// recommendation that does not match; errors of the reads pass through.
ProfileStatus check_automation_permit(SqliteConnection& connection,
                                      const ProfileSnapshot& snapshot,
                                      const RecordAutomationPermit& permit);

}  // namespace bw
