#include "profile/operations/archive_history/execution_history_across_segments.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "profile/operations/archive_history/segment_page_read.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

constexpr std::string_view kLiveCreatedGenerationsSql =
    "SELECT execution_id,created_generation FROM bw_provider_price_executions";

// A page never asks a segment for more than the segment pages.
static_assert(kMaxFinishedExecutionPageRows == kMaxArchivePageRows);

bool older_than(const ArchivedExecutionCursor& key, const ArchivedExecutionCursor& before) {
  return key.created_generation < before.created_generation ||
         (key.created_generation == before.created_generation && key.execution_id < before.execution_id);
}

// The source the cursor stopped in, or the next older one when that
// segment is no longer listed.
std::size_t start_of(const std::vector<FinishedExecutionSource>& sources,
                     const std::optional<FinishedExecutionCursor>& after) {
  if (!after || !after->segment) return 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].segment && *sources[i].segment <= *after->segment) return i;
  }
  return sources.size();
}

// The live journal's terminal executions, newest first, keyed as a
// segment keys its own: the verified replay holds them in (created
// generation, execution id) order, and the table gives each its generation.
ProfileResult<ArchivedExecutionPage> page_live(SqliteConnection& db, const PriceExecutionList& replayed,
                                               const std::optional<ArchivedExecutionCursor>& before,
                                               std::uint16_t limit) {
  ArchivedExecutionPage page;
  // A profile whose price journal never started has no executions table.
  if (std::none_of(replayed.begin(), replayed.end(), [](const auto& e) { return e.is_terminal(); })) return page;
  std::map<std::string, std::uint64_t, std::less<>> created;
  {
    BW_TRY(auto use, db.statement(kLiveCreatedGenerationsSql));
    for (;;) {
      BW_TRY(auto more, use.step());
      if (!more) break;
      auto id = use.text_column(0);
      auto generation = use.count_column(1);
      if (!id || !generation) return profile_corrupt();
      created.emplace(std::move(*id), *generation);
    }
  }
  for (auto it = replayed.rbegin(); it != replayed.rend(); ++it) {
    if (!it->is_terminal()) continue;
    const auto found = created.find(it->execution_id());
    if (found == created.end()) return profile_corrupt();
    ArchivedExecutionCursor key{found->second, it->execution_id()};
    if (before && !older_than(key, *before)) continue;
    if (page.entries.size() == limit) {
      const ArchivedExecution& last = page.entries.back();
      page.next = ArchivedExecutionCursor{last.created_generation, last.execution.execution_id()};
      break;
    }
    page.entries.push_back(ArchivedExecution{key.created_generation, *it});
  }
  return page;
}

}  // namespace

ProfileResult<FinishedExecutionPage> page_finished_executions_across(
    const NextExecutionSource& next, const std::optional<FinishedExecutionCursor>& after, std::uint16_t limit) {
  if (limit < 1 || limit > kMaxFinishedExecutionPageRows) return profile_corrupt();
  std::optional<ArchivedExecutionCursor> before;
  if (after) before = ArchivedExecutionCursor{after->created_generation, after->execution_id};
  FinishedExecutionPage page;
  for (;;) {
    BW_TRY(auto source, next());
    if (!source) return page;
    if (page.entries.size() == limit) {
      // Full at a source's end: the next page starts in the older source.
      page.next = FinishedExecutionCursor{source->segment, before->created_generation, before->execution_id};
      return page;
    }
    const auto wanted = static_cast<std::uint16_t>(limit - page.entries.size());
    BW_TRY(auto part, source->read(before, wanted));
    if (part.entries.size() > wanted) return profile_corrupt();
    for (ArchivedExecution& entry : part.entries) {
      ArchivedExecutionCursor key{entry.created_generation, entry.execution.execution_id()};
      // Each source is newest first and older than the one before it.
      if (before && !older_than(key, *before)) return profile_corrupt();
      before = std::move(key);
      page.entries.push_back(std::move(entry.execution));
    }
    if (part.next) {
      page.next = FinishedExecutionCursor{source->segment, part.next->created_generation, part.next->execution_id};
      return page;
    }
  }
}

ProfileResult<FinishedExecutionPage> page_finished_executions_across(
    const std::vector<FinishedExecutionSource>& sources, const std::optional<FinishedExecutionCursor>& after,
    std::uint16_t limit) {
  std::size_t at = start_of(sources, after);
  const NextExecutionSource next = [&]() -> ProfileResult<std::optional<FinishedExecutionSource>> {
    if (at >= sources.size()) return std::optional<FinishedExecutionSource>();
    return std::optional<FinishedExecutionSource>(sources[at++]);
  };
  return page_finished_executions_across(next, after, limit);
}

StorageResult<FinishedExecutionPage> fetch_execution_history_across_segments(
    ProfileHandle& handle, const std::optional<FinishedExecutionCursor>& after, std::uint16_t limit) {
  if (limit < 1 || limit > kMaxFinishedExecutionPageRows) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  return read_page_across_segments<FinishedExecutionPage>(
      handle,
      [&](SqliteConnection& db, const ProfileState& state,
          const SegmentPageSources& segments) -> ProfileResult<FinishedExecutionPage> {
        // From the cursor's source: the live journal first, else the
        // segment it names or the next older one.
        bool live = !(after && after->segment);
        std::uint32_t below = after && after->segment ? *after->segment + 1 : kNewestSegment;
        const NextExecutionSource next = [&]() -> ProfileResult<std::optional<FinishedExecutionSource>> {
          using Next = std::optional<FinishedExecutionSource>;
          if (live) {
            live = false;
            return Next(FinishedExecutionSource{
                std::nullopt, [&](const std::optional<ArchivedExecutionCursor>& before, std::uint16_t wanted) {
                  return page_live(db, state.executions(), before, wanted);
                }});
          }
          // A segment whose signed record counts no execution (held visits
          // alone) is not opened for them: its opening would refuse any.
          BW_TRY(auto record, segments.older(below, ArchiveRecordHolds::Executions));
          if (!record) return Next();
          below = record->number;
          return Next(FinishedExecutionSource{
              record->number,
              [&segments, sealed = *record](const std::optional<ArchivedExecutionCursor>& before,
                                            std::uint16_t wanted) -> ProfileResult<ArchivedExecutionPage> {
                BW_TRY(auto segment, segments.open(sealed));
                if (segment == nullptr) return ArchivedExecutionPage{};
                return page_archived_executions(*segment, before, wanted);
              }});
        };
        return page_finished_executions_across(next, after, limit);
      });
}

}  // namespace bw
