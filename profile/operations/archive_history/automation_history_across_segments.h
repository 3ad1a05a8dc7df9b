#pragma once
// The automatic cycles History lists, newest first, across the live
// automation history and then every sealed segment, newest segment first,
// so that a cycle the owner saw stays listed after a rotation seals it.
//
// Each entry's history_id is its position in that list: the source in the
// high 32 bits (a segment's number, or one above the newest for the live
// rows) and the row's own id in the low. A rotation seals rows as they are
// into the segment numbered as the live rows were, so a sealed cycle keeps
// its position; positions descend down the list and one is the cursor to
// continue below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/automation/history/history_records.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/archive/archive_reads.h"

namespace bw {

// A segment's sealed history rows below `before` (the row id; from the
// newest without one), newest first, each checked against the terminal of
// the cycle sealed with it and bounded by the segment's generation. A
// segment of the earlier form holds none. A limit outside 1 to 256 is
// Corrupt; `next_after` is the last row's id when more follow.
ProfileResult<AutomationHistoryPage> page_sealed_automation_history(ArchiveSegment& segment,
                                                                    std::optional<std::int64_t> before,
                                                                    std::uint16_t limit);

// The executions automatic cycles bound the results of, as the kept
// segments numbered `from_segment` or above sealed them. A result is sealed
// in the rotation that seals its execution or a later one, so these and the
// live results name every automatic execution of those segments.
StorageResult<std::vector<std::string>> load_sealed_automatic_execution_ids(ProfileHandle& handle,
                                                                          std::uint32_t from_segment);

StorageResult<AutomationHistoryPage> fetch_automation_history_across_segments(ProfileHandle& handle,
                                                                              std::optional<std::int64_t> before,
                                                                              std::uint16_t limit);

}  // namespace bw
