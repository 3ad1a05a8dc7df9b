/*
 * Checks how finished exchanges from several sources are joined into one newest-first listing.
 * In-memory sources imitate table paging, and walk follows the returned cursor from page to page
 * until none is left. The sources are given newest first, and a single cursor of generation and id
 * has to carry the position across their borders. The tests cover completeness at many page sizes,
 * reading a later source only when needed, and passing on a source's failure.
 */
#include "profile/operations/archive_history/pricing_history_across_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bw {
namespace {

struct PagedRow {
  std::uint64_t generation;
  std::string id;
};

// A source over rows given newest first, paged as the tables page: rows
// strictly after the cursor in (generation, id) descending order, and a
// next cursor whenever the page is full.
CompletedPricingSource source_of(std::vector<PagedRow> rows, int* calls = nullptr) {
  // The rows are moved into the closure, while calls stays a plain pointer, so the counter must
  // outlive the source.
  return [rows = std::move(rows), calls](const std::optional<CompletedPricingCursor>& after,
                                         std::uint16_t limit) -> ProfileResult<CompletedPricingPage> {
    if (calls != nullptr) ++*calls;
    CompletedPricingPage page;
    for (const PagedRow& row : rows) {
      // With the cursor at (88, l2), the row (90, l3) and the cursor row itself are skipped, while
      // (88, l1) passes: the id decides within one generation.
      if (after && !(row.generation < after->completed_generation ||
                     (row.generation == after->completed_generation && row.id < after->request_id))) {
        continue;
      }
      if (page.entries.size() == limit) break;
      CompletedPricingEntry entry;
      entry.request_id = row.id;
      entry.completed_generation = row.generation;
      page.entries.push_back(std::move(entry));
    }
    // A full page gets a cursor even when no row is left, so the joining code must cope with a
    // following page that is empty.
    if (page.entries.size() == limit) {
      page.next = CompletedPricingCursor{page.entries.back().completed_generation, page.entries.back().request_id};
    }
    return page;
  };
}

std::vector<std::string> walk(const std::vector<CompletedPricingSource>& sources, std::uint16_t limit,
                              std::size_t* pages = nullptr) {
  std::vector<std::string> ids;
  std::optional<CompletedPricingCursor> cursor;
  std::size_t count = 0;
  // The cap of 100 pages ends the walk if a cursor fails to advance; eight rows at limit 1 stay
  // far below it.
  do {
    auto page = page_completed_pricing_across(sources, cursor, limit);
    EXPECT_TRUE(page);
    if (!page) break;
    EXPECT_LE(page->entries.size(), limit);
    for (const auto& e : page->entries) ids.push_back(e.request_id);
    cursor = page->next;
    ++count;
  } while (cursor && count < 100);
  if (pages != nullptr) *pages = count;
  return ids;
}

TEST(PricingHistoryAcrossSegments, EveryPageSizeListsEveryExchangeOnceNewestFirst) {
  // The live table, then the newest segment, an empty one, and the oldest.
  const std::vector<CompletedPricingSource> sources = {
      source_of({{90, "l3"}, {88, "l2"}, {88, "l1"}}),
      source_of({{60, "s2c"}, {55, "s2b"}, {50, "s2a"}}),
      source_of({}),
      source_of({{20, "s1b"}, {10, "s1a"}}),
  };
  const std::vector<std::string> expected = {"l3", "l2", "l1", "s2c", "s2b", "s2a", "s1b", "s1a"};
  // Limit 2 cuts between the two rows of generation 88, limit 3 ends exactly with the live table,
  // and 8 and 9 meet or exceed the total of eight rows.
  for (const std::uint16_t limit : std::initializer_list<std::uint16_t>{1, 2, 3, 4, 7, 8, 9, 256}) {
    EXPECT_EQ(walk(sources, limit), expected) << limit;
  }
  std::size_t pages = 0;
  walk(sources, 256, &pages);
  EXPECT_EQ(pages, 1U);
}

TEST(PricingHistoryAcrossSegments, ASegmentIsReadOnlyWhenThePageReachesIt) {
  int oldest_calls = 0;
  const std::vector<CompletedPricingSource> sources = {source_of({{9, "b"}, {8, "a"}}),
                                                       source_of({{1, "x"}}, &oldest_calls)};
  auto first = page_completed_pricing_across(sources, std::nullopt, 2);
  ASSERT_TRUE(first);
  // The two live rows fill the page, so the older source is not called, yet the cursor must be set
  // because that source has still to be read.
  EXPECT_EQ(oldest_calls, 0);
  ASSERT_TRUE(first->next);
  auto second = page_completed_pricing_across(sources, first->next, 2);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->entries.size(), 1U);
  EXPECT_EQ(second->entries[0].request_id, "x");
  EXPECT_FALSE(second->next);
}

TEST(PricingHistoryAcrossSegments, ABadLimitOrAFailingSegmentFailsThePage) {
  const std::vector<CompletedPricingSource> sources = {
      source_of({{9, "b"}}),
      [](const std::optional<CompletedPricingCursor>&, std::uint16_t) -> ProfileResult<CompletedPricingPage> {
        return profile_error(ProfileErrorKind::Corrupt);
      }};
  for (const std::uint16_t limit : std::initializer_list<std::uint16_t>{0, 257}) {
    auto refused = page_completed_pricing_across(sources, std::nullopt, limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Corrupt);
  }
  // The live table gives one row of the five asked for, so the failing source is reached. Its
  // error replaces the whole page, and the row already found is not returned as a short page.
  auto failed = page_completed_pricing_across(sources, std::nullopt, 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProfileErrorKind::Corrupt);
  // A page the live table fills never reaches the failing segment.
  EXPECT_TRUE(page_completed_pricing_across(sources, std::nullopt, 1));
}

}  // namespace
}  // namespace bw
