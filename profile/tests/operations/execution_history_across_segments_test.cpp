#include "profile/operations/archive_history/execution_history_across_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

struct ExecutionRow {
  std::uint64_t generation;
  std::string id;
};

// A source over rows given newest first, paged as a segment pages them:
// rows strictly older than the cursor, a next cursor when more are left.
FinishedExecutionSource execution_source_of(std::optional<std::uint32_t> segment, std::vector<ExecutionRow> rows,
                                            int* calls = nullptr) {
  // The rows move into the callback, so the source owns them. `calls` is only borrowed and must
  // outlive the source.
  return {segment,
          [rows = std::move(rows), calls](const std::optional<ArchivedExecutionCursor>& before,
                                          std::uint16_t limit) -> ProfileResult<ArchivedExecutionPage> {
            if (calls != nullptr) ++*calls;
            ArchivedExecutionPage page;
            for (const ExecutionRow& row : rows) {
              // Rows of the same generation are ordered by id, also descending. After the cursor
              // (88, "l2") the row (88, "l1") still counts as older, while (90, "l3") and "l2"
              // itself are skipped.
              if (before && !(row.generation < before->created_generation ||
                              (row.generation == before->created_generation && row.id < before->execution_id))) {
                continue;
              }
              // A full page stops only when a further matching row turns up, so two rows with a
              // limit of 2 give no next cursor. The limit must be at least 1, because back() needs
              // an entry.
              if (page.entries.size() == limit) {
                page.next = ArchivedExecutionCursor{page.entries.back().created_generation,
                                                    page.entries.back().execution.execution_id()};
                break;
              }
              ArchivedExecution entry;
              entry.created_generation = row.generation;
              entry.execution.prepared.execution_id = row.id;
              page.entries.push_back(std::move(entry));
            }
            return page;
          }};
}

std::vector<std::string> walk_executions(const std::vector<FinishedExecutionSource>& sources, std::uint16_t limit) {
  std::vector<std::string> ids;
  std::optional<FinishedExecutionCursor> cursor;
  // The bound keeps a cursor that never advances from looping forever; the list comparison in the
  // test then fails instead.
  for (int pages = 0; pages < 100; ++pages) {
    auto page = page_finished_executions_across(sources, cursor, limit);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the loop is left by hand.
    EXPECT_TRUE(page);
    if (!page) break;
    EXPECT_LE(page->entries.size(), limit);
    for (const auto& e : page->entries) ids.push_back(e.execution_id());
    cursor = page->next;
    if (!cursor) break;
  }
  return ids;
}

TEST(ExecutionHistoryAcrossSegments, EveryPageSizeListsEveryExecutionOnceNewestFirst) {
  // The live journal, then segment 3, an empty segment 2 and segment 1.
  const std::vector<FinishedExecutionSource> sources = {
      execution_source_of(std::nullopt, {{90, "l3"}, {88, "l2"}, {88, "l1"}}),
      execution_source_of(3U, {{60, "s3c"}, {55, "s3b"}, {50, "s3a"}}),
      execution_source_of(2U, {}),
      execution_source_of(1U, {{20, "s1b"}, {10, "s1a"}}),
  };
  const std::vector<std::string> expected = {"l3", "l2", "l1", "s3c", "s3b", "s3a", "s1b", "s1a"};
  // The sizes cover pages that end inside a source, exactly at its end (3), exactly at the end of
  // the list (8) and beyond it (9), up to the largest limit, 256.
  for (const std::uint16_t limit : std::initializer_list<std::uint16_t>{1, 2, 3, 4, 7, 8, 9, 256}) {
    EXPECT_EQ(walk_executions(sources, limit), expected) << limit;
  }
}

TEST(ExecutionHistoryAcrossSegments, APageStartsInTheSegmentItsCursorNames) {
  int live_calls = 0, newest_calls = 0, oldest_calls = 0;
  const std::vector<FinishedExecutionSource> sources = {
      execution_source_of(std::nullopt, {{9, "b"}}, &live_calls),
      execution_source_of(5U, {{7, "x"}}, &newest_calls),
      execution_source_of(2U, {{3, "p"}, {2, "o"}}, &oldest_calls),
  };
  // Full at the live journal's end: segment 5 is not read yet, and the
  // cursor starts the next page there.
  auto first = page_finished_executions_across(sources, std::nullopt, 1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->next);
  EXPECT_EQ(first->next->segment, std::optional<std::uint32_t>(5U));
  EXPECT_EQ(newest_calls, 0);
  // Takes "x" from segment 5 and fills up with "p" from segment 2. "o" is left there, so the next
  // cursor names segment 2.
  auto second = page_finished_executions_across(sources, first->next, 2);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->entries.size(), 2U);
  EXPECT_EQ(second->entries[1].execution_id(), "p");
  ASSERT_TRUE(second->next);
  EXPECT_EQ(second->next->segment, std::optional<std::uint32_t>(2U));
  // Reset so that the count below covers the third page alone.
  live_calls = newest_calls = 0;
  auto third = page_finished_executions_across(sources, second->next, 2);
  ASSERT_TRUE(third);
  ASSERT_EQ(third->entries.size(), 1U);
  EXPECT_EQ(third->entries[0].execution_id(), "o");
  EXPECT_FALSE(third->next);
  EXPECT_EQ(live_calls + newest_calls, 0) << "the newer sources are not read again";

  // A cursor in a segment no longer listed goes on with the next older one.
  auto removed = page_finished_executions_across(sources, FinishedExecutionCursor{4U, 7, "x"}, 5);
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->entries.size(), 2U);
  EXPECT_EQ(removed->entries[0].execution_id(), "p");
  // Past the oldest listed segment nothing is left.
  auto past = page_finished_executions_across(sources, FinishedExecutionCursor{1U, 1, "a"}, 5);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->entries.empty());
  EXPECT_FALSE(past->next);
}

TEST(ExecutionHistoryAcrossSegments, ABadLimitAnOverfullOrAFailingSourceFailsThePage) {
  const FinishedExecutionSource failing{
      1U, [](const std::optional<ArchivedExecutionCursor>&, std::uint16_t) -> ProfileResult<ArchivedExecutionPage> {
        return profile_error(ProfileErrorKind::Corrupt);
      }};
  const std::vector<FinishedExecutionSource> sources = {execution_source_of(std::nullopt, {{9, "b"}}), failing};
  // The two values just outside the accepted range of 1 to 256.
  for (const std::uint16_t limit : std::initializer_list<std::uint16_t>{0, 257}) {
    auto refused = page_finished_executions_across(sources, std::nullopt, limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Corrupt);
  }
  // The live journal gives one row of five, so the failing segment has to be read. Its error fails
  // the whole page, and the row already found is not returned.
  auto failed = page_finished_executions_across(sources, std::nullopt, 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProfileErrorKind::Corrupt);
  // A page the live journal fills never reaches the failing segment.
  EXPECT_TRUE(page_finished_executions_across(sources, std::nullopt, 1));

  const FinishedExecutionSource overfull{
      std::nullopt,
      [](const std::optional<ArchivedExecutionCursor>&, std::uint16_t) -> ProfileResult<ArchivedExecutionPage> {
        ArchivedExecutionPage page;
        // Three entries whatever the limit. Asked for two, the pager must report Corrupt and not
        // cut the page short, which would hide a broken source.
        page.entries.resize(3);
        return page;
      }};
  auto too_many = page_finished_executions_across({overfull}, std::nullopt, 2);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw
