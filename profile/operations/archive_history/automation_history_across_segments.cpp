/*
 * Pages automation history over the live table and the sealed segments as one descending list, and
 * collects the execution ids that sealed results name. page_across draws sources one at a time
 * from a callback, asks each for the rows still missing and turns their row ids into positions.
 * Splitting a position again gives the source and row below which the next page starts. Sealed
 * rows come through page_sealed_automation_history, which picks its SQL by whether the segment is
 * packed and checks each row before returning it.
 */
#include "profile/operations/archive_history/automation_history_across_segments.h"

#include <limits>
#include <vector>

#include "profile/automation/history/history_reads.h"
#include "profile/operations/archive_history/segment_page_read.h"

namespace bw {
namespace {

// Preparing a SELECT on a table that does not exist is an error in SQLite, so asking sqlite_master
// first keeps an absent table apart from a failed read.
constexpr std::string_view kHoldsHistorySql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_automation_history')";
// An inner join would silently drop a history row whose cycle is missing. The left join keeps it,
// with NULL in the cycle columns, so the reader gets to see it.
constexpr std::string_view kSealedPageSql =
    "SELECT h.history_id,h.cycle_id,h.outcome,h.terminal_at,h.detail_code,h.recorded_generation,\n"
    "       c.terminal_outcome,c.terminal_at,c.terminal_detail,c.terminal_generation\n"
    "       FROM bw_native_automation_history h LEFT JOIN bw_native_automation_cycles c ON c.cycle_id=h.cycle_id\n"
    "       WHERE h.history_id<?1 ORDER BY h.history_id DESC LIMIT ?2";

// The same reads of a compact segment opened as its packed image, where
// each selected cell is unpacked by bw_unpacked (integers are kept as they
// are, and equal cells pack to equal bytes, so the join holds).
constexpr std::string_view kHoldsPackedHistorySql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_sealed_automation_history')";
// The columns must stay in the same order as in kSealedPageSql, since one loop reads both results
// by index.
constexpr std::string_view kPackedSealedPageSql =
    "SELECT h.history_id,bw_unpacked(h.cycle_id),bw_unpacked(h.outcome),h.terminal_at,bw_unpacked(h.detail_code),\n"
    "       h.recorded_generation,bw_unpacked(c.terminal_outcome),c.terminal_at,bw_unpacked(c.terminal_detail),\n"
    "       c.terminal_generation\n"
    "       FROM bw_sealed_automation_history h LEFT JOIN bw_sealed_automation_cycles c ON c.cycle_id=h.cycle_id\n"
    "       WHERE h.history_id<?1 ORDER BY h.history_id DESC LIMIT ?2";

constexpr std::string_view kHoldsResultsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_automation_results')";
constexpr std::string_view kSealedResultIdsSql = "SELECT provider_execution_id FROM bw_native_automation_results";
constexpr std::string_view kHoldsPackedResultsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_sealed_automation_results')";
constexpr std::string_view kPackedSealedResultIdsSql =
    "SELECT bw_unpacked(provider_execution_id) FROM bw_sealed_automation_results";

// The first row id that no longer fits the low 32 bits of a position; one less is the mask that
// takes the row id back out.
constexpr std::int64_t kRowIdLimit = std::int64_t{1} << 32;

// A store of the earlier form, live or sealed, holds no automation rows.
ProfileResult<bool> holds_table(SqliteConnection& db, std::string_view exists_sql) {
  BW_TRY(auto holds, db.statement(exists_sql));
  BW_TRY_STATUS(holds.step_row());
  return holds.flag_column(0);
}

ProfileResult<std::int64_t> position_of(std::uint64_t source, std::int64_t history_id) {
  // A source below 2^30 shifted by 32 stays below 2^62, so the position is a positive signed
  // value. Source 3 with row 7 gives 3 * 4294967296 + 7 = 12884901895.
  if (history_id < 1 || history_id >= kRowIdLimit || source >= (std::uint64_t{1} << 30)) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return static_cast<std::int64_t>(source << 32) | history_id;
}

// One stretch of the list. Its read takes a row id to start below, not a position, and returns
// plain row ids that page_across then converts.
struct Source {
  std::uint64_t number = 0;
  std::function<ProfileResult<AutomationHistoryPage>(std::optional<std::int64_t>, std::uint16_t)> read;
};
// The sources one after another from the cursor's, newest first: none
// after the last.
using NextSource = std::function<ProfileResult<std::optional<Source>>()>;

// `before` is a position.
ProfileResult<AutomationHistoryPage> page_across(const NextSource& next, std::optional<std::int64_t> before,
                                                 std::uint16_t limit) {
  AutomationHistoryPage page;
  BW_TRY(auto source, next());
  while (source) {
    std::optional<std::int64_t> from;
    // The row part of the cursor bounds only the source it names. A cursor of 12884901895 starts
    // source 3 below row 7, while source 2 is read from its newest row.
    if (before && static_cast<std::uint64_t>(*before) >> 32 == source->number) from = *before & (kRowIdLimit - 1);
    const auto wanted = static_cast<std::uint16_t>(limit - page.entries.size());
    BW_TRY(auto part, source->read(from, wanted));
    // An overfull part would carry the page past the limit, where the equality test below misses
    // it and the next subtraction wraps.
    if (part.entries.size() > wanted) return profile_corrupt();
    for (AutomationHistoryRow& row : part.entries) {
      BW_TRY(auto position, position_of(source->number, row.history_id));
      row.history_id = position;
      page.entries.push_back(std::move(row));
    }
    // The part's own cursor is a plain row id, so it serves only as a sign that more follow. The
    // page's cursor is taken from the last entry, which already holds a position.
    if (part.next_after) {
      page.next_after = page.entries.back().history_id;
      return page;
    }
    // Fetched before the test for a full page, because an older source decides whether there is a
    // cursor. Its rows are not read yet, so the page after that cursor may turn out empty.
    BW_TRY(auto older, next());
    if (page.entries.size() == limit) {
      // Full at the end of a source: the next page starts below its last.
      if (older) page.next_after = page.entries.back().history_id;
      return page;
    }
    source = std::move(older);
  }
  return page;
}

}  // namespace

ProfileResult<AutomationHistoryPage> page_sealed_automation_history(ArchiveSegment& segment,
                                                                    std::optional<std::int64_t> before,
                                                                    std::uint16_t limit) {
  if (limit < 1 || limit > kMaxHistoryRows) return profile_corrupt();
  SqliteConnection& db = segment.connection();
  AutomationHistoryPage page;
  const bool packed = segment.packed();
  auto present = holds_table(db, packed ? kHoldsPackedHistorySql : kHoldsHistorySql);
  // Failures in this function are all reported as Corrupt, whatever the underlying error was.
  if (!present) return profile_corrupt();
  if (!*present) return page;
  auto use = db.statement(packed ? kPackedSealedPageSql : kSealedPageSql);
  if (!use) return profile_corrupt();
  // One row more than the limit is requested, so its arrival shows that more remain. Without a
  // cursor the largest integer serves as the upper bound.
  if (auto bound = use->bind_all(before.value_or(std::numeric_limits<std::int64_t>::max()), std::int64_t{limit} + 1);
      !bound) {
    return profile_corrupt();
  }
  const std::uint64_t generation = segment.record().generation;
  for (;;) {
    auto more = use->step();
    if (!more) return profile_corrupt();
    if (!*more) return page;
    // The extra row is left undecoded and returns on the next page. With a limit of 2 and rows 9,
    // 8 and 7, the page holds 9 and 8, the cursor is 8, and the next page starts at 7.
    if (page.entries.size() == limit) {
      page.next_after = page.entries.back().history_id;
      return page;
    }
    auto history_id = use->int64_column(0);
    auto cycle_id = use->text_column(1);
    auto outcome = use->text_column(2);
    auto terminal_at = use->int64_column(3);
    auto detail = use->text_column(4);
    auto recorded = use->int64_column(5);
    // The cycle sealed with the row must have closed as the row says.
    auto cycle_outcome = use->text_column(6);
    auto cycle_at = use->int64_column(7);
    auto cycle_detail = use->text_column(8);
    if (!history_id || !cycle_id || !outcome || !terminal_at || !detail || !recorded || !cycle_outcome ||
        !cycle_at || !cycle_detail) {
      return profile_corrupt();
    }
    auto parsed = parse_history_outcome(*outcome);
    if (!parsed) return profile_corrupt();
    // A row must come from a generation before the segment's: at generation 40, 39 passes and 40
    // is refused. Ids must strictly descend, which also refuses a repeated id, such as a join
    // matching two cycles would give.
    if (*history_id < 1 || *recorded < 1 || static_cast<std::uint64_t>(*recorded) >= generation ||
        *cycle_outcome != *outcome || *cycle_at != *terminal_at || *cycle_detail != *detail || *terminal_at < 1 ||
        (!page.entries.empty() && *history_id >= page.entries.back().history_id)) {
      return profile_corrupt();
    }
    page.entries.push_back(AutomationHistoryRow{*history_id, std::move(*cycle_id), *parsed, *terminal_at,
                                                std::move(*detail)});
  }
}

StorageResult<std::vector<std::string>> load_sealed_automatic_execution_ids(ProfileHandle& handle,
                                                                          std::uint32_t from_segment) {
  return read_page_across_segments<std::vector<std::string>>(
      handle, [&](SqliteConnection&, const ProfileState&,
                  const SegmentPageSources& segments) -> ProfileResult<std::vector<std::string>> {
        std::vector<std::string> ids;
        // The segments from `from_segment` on, oldest first.
        std::vector<ArchiveSegmentRecord> reached;
        // Each record's number becomes the exclusive bound for the next lookup. With segments 1 to
        // 5 and from_segment 3 this gathers 5, 4 and 3, stops at 2, and the loop below opens them
        // as 3, 4, 5.
        for (std::uint32_t below = kNewestSegment;;) {
          BW_TRY(auto record, segments.older(below, ArchiveRecordHolds::Anything));
          if (!record || record->number < from_segment) break;
          // Taken before the record is moved into the list.
          below = record->number;
          reached.push_back(std::move(*record));
        }
        for (auto record = reached.rbegin(); record != reached.rend(); ++record) {
          BW_TRY(auto segment, segments.open(*record));
          // A null segment is skipped rather than treated as a failure, so its ids are absent from
          // the result.
          if (segment == nullptr) continue;
          SqliteConnection& db = (segment)->connection();
          const bool packed = (segment)->packed();
          auto present = holds_table(db, packed ? kHoldsPackedResultsSql : kHoldsResultsSql);
          if (!present) return profile_corrupt();
          if (!*present) continue;
          // The query sets no order and ids are appended as they come, so callers can rely neither
          // on their order within a segment nor on their being unique.
          auto use = db.statement(packed ? kPackedSealedResultIdsSql : kSealedResultIdsSql);
          if (!use) return profile_corrupt();
          for (;;) {
            auto more = use->step();
            if (!more) return profile_corrupt();
            if (!*more) break;
            auto id = use->text_column(0);
            if (!id) return profile_corrupt();
            ids.push_back(std::move(*id));
          }
        }
        return ids;
      });
}

StorageResult<AutomationHistoryPage> fetch_automation_history_across_segments(ProfileHandle& handle,
                                                                              std::optional<std::int64_t> before,
                                                                              std::uint16_t limit) {
  if (limit < 1 || limit > kMaxHistoryRows || (before && *before < 1)) {
    return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  }
  return read_page_across_segments<AutomationHistoryPage>(
      handle, [&](SqliteConnection& db, const ProfileState& state,
                  const SegmentPageSources& segments) -> ProfileResult<AutomationHistoryPage> {
        const auto& head = state.snapshot.document.provider_price_journal_head;
        // Without a price journal head or an archive this is 0, and the live rows become source 1.
        const std::uint64_t sealed = head && head->archive ? head->archive->segments : 0;
        const std::uint64_t generation = state.snapshot.generation;
        // From the cursor's source: the live rows, else the segment it
        // names (or the next older one).
        const std::uint64_t at = before ? static_cast<std::uint64_t>(*before) >> 32 : sealed + 1;
        // With 4 sealed segments the live source is 5. A cursor made there still names 5 after a
        // rotation seals those rows, and 5 is then no longer above the sealed count, so the page
        // continues in segment 5.
        bool live = at > sealed;
        // The bound is exclusive, so a cursor in source 3 gives 4 and the lookup can return
        // segment 3 itself. The minimum is taken in 64 bits, before narrowing.
        std::uint32_t below =
            live ? kNewestSegment : static_cast<std::uint32_t>(std::min<std::uint64_t>(at + 1, kNewestSegment));
        // Keeps its place in live and below, which it holds by reference, so it must not be called
        // after this body returns.
        const NextSource next = [&]() -> ProfileResult<std::optional<Source>> {
          using Next = std::optional<Source>;
          if (live) {
            live = false;
            return Next(Source{
                sealed + 1,
                [&](std::optional<std::int64_t> from, std::uint16_t wanted) -> ProfileResult<AutomationHistoryPage> {
                  BW_TRY(auto present, holds_table(db, kHoldsHistorySql));
                  if (!present) return AutomationHistoryPage{};
                  return read_automation_history_page(db, generation, from, wanted, true);
                }});
          }
          BW_TRY(auto record, segments.older(below, ArchiveRecordHolds::Anything));
          if (!record) return Next();
          below = record->number;
          // The record is copied into the reader because the local one is gone by the time the
          // reader runs. Opening the segment there, not here, means a source that was only looked
          // up is not opened.
          return Next(Source{
              record->number,
              [&segments, sealed_record = *record](std::optional<std::int64_t> from,
                                                   std::uint16_t wanted) -> ProfileResult<AutomationHistoryPage> {
                BW_TRY(auto segment, segments.open(sealed_record));
                if (segment == nullptr) return AutomationHistoryPage{};
                return page_sealed_automation_history(*segment, from, wanted);
              }});
        };
        return page_across(next, before, limit);
      });
}

}  // namespace bw
