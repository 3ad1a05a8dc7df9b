#pragma once
// The finished price executions as History pages them, newest first,
// across the live journal and then every sealed journal segment, newest
// segment first. The cursor names the source a page stopped in, so a later
// page starts there: the newer segments are not opened again, and each
// segment is opened and verified only when a page reaches it.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "profile/operations/archive_history/finished_execution_cursor.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/profile_error.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

struct FinishedExecutionPage {
  std::vector<OpenPriceExecution> entries;  // newest first
  std::optional<FinishedExecutionCursor> next;
};

// One source of finished executions: the live journal (no segment) or one
// segment, paged as page_archived_executions pages.
struct FinishedExecutionSource {
  std::optional<std::uint32_t> segment;
  std::function<ProfileResult<ArchivedExecutionPage>(const std::optional<ArchivedExecutionCursor>& before,
                                                     std::uint16_t limit)>
      read;
};

// The sources one after another, from the one the page starts in: none
// after the last.
using NextExecutionSource = std::function<ProfileResult<std::optional<FinishedExecutionSource>>()>;

// Sources newest first: the live journal, then segments by descending
// number, `next` starting at the cursor's (the one it names, or the next
// older one when that segment is no longer listed). A limit outside 1 to
// 256 is Corrupt, and so is a source that returns more than it was asked
// for. The next cursor is present whenever a source said it has more, or
// the page is full and an older source follows; a source's failure fails
// the page, and a source the page does not reach is never read.
ProfileResult<FinishedExecutionPage> page_finished_executions_across(
    const NextExecutionSource& next, const std::optional<FinishedExecutionCursor>& after, std::uint16_t limit);
// The same over every source, newest first, started at the cursor's.
ProfileResult<FinishedExecutionPage> page_finished_executions_across(
    const std::vector<FinishedExecutionSource>& sources, const std::optional<FinishedExecutionCursor>& after,
    std::uint16_t limit);

// The open profile's finished executions: the live journal, then its
// segments, each opened and verified when a page reaches it and kept on
// the handle for the next pages while its file is unchanged.
StorageResult<FinishedExecutionPage> fetch_execution_history_across_segments(
    ProfileHandle& handle, const std::optional<FinishedExecutionCursor>& after, std::uint16_t limit);

}  // namespace bw
