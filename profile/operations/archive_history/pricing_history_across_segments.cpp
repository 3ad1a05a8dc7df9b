/*
 * Fills one page of finished pricing exchanges by drawing on a chain of sources until the page is
 * full, a source reports more rows, or none is left. The profile entry point builds that chain
 * lazily inside one checked read: the live table first, then segments found by walking record
 * numbers downwards. The loop knows nothing of segments; it sees only callables that take a cursor
 * and a row count.
 */
#include "profile/operations/archive_history/pricing_history_across_segments.h"

#include <memory>
#include <utility>

#include "profile/operations/archive_history/segment_page_read.h"

namespace bw {

ProfileResult<CompletedPricingPage> page_completed_pricing_across(const NextPricingSource& next,
                                                                  const std::optional<CompletedPricingCursor>& after,
                                                                  std::uint16_t limit) {
  if (limit < 1 || limit > kMaxPricingPageRows) return profile_error(ProfileErrorKind::Corrupt);
  CompletedPricingPage page;
  for (;;) {
    BW_TRY(auto source, next());
    if (!source) break;
    // At least 1 here, since a full page has left the loop: with a limit of 50 and 20 rows from
    // the live table, the next source is asked for 30.
    const auto wanted = static_cast<std::uint16_t>(limit - page.entries.size());
    // Every row of an older source is older than every row of a newer
    // one: the caller's cursor is the right start in each.
    BW_TRY(auto part, (*source)(after, wanted));
    // Checked before appending: an overlong part would push the page past its limit and make the
    // next subtraction wrap.
    if (part.entries.size() > wanted) return profile_error(ProfileErrorKind::Corrupt);
    for (CompletedPricingEntry& entry : part.entries) page.entries.push_back(std::move(entry));
    // Stops even on a short page: going on to an older source would skip the rows this one still
    // holds.
    if (part.next) {
      page.next = std::move(part.next);
      return page;
    }
    if (page.entries.size() == limit) break;
  }
  // A page filled exactly by the last rows also gets a cursor, so the page after it may be empty;
  // a short page without one ends the history.
  if (page.entries.size() == limit && !page.entries.empty()) {
    const CompletedPricingEntry& last = page.entries.back();
    page.next = CompletedPricingCursor{last.completed_generation, last.request_id};
  }
  return page;
}

ProfileResult<CompletedPricingPage> page_completed_pricing_across(const std::vector<CompletedPricingSource>& sources,
                                                                  const std::optional<CompletedPricingCursor>& after,
                                                                  std::uint16_t limit) {
  std::size_t at = 0;
  const NextPricingSource next = [&]() -> ProfileResult<std::optional<CompletedPricingSource>> {
    if (at >= sources.size()) return std::optional<CompletedPricingSource>();
    return std::optional<CompletedPricingSource>(sources[at++]);
  };
  return page_completed_pricing_across(next, after, limit);
}

StorageResult<CompletedPricingPage> fetch_pricing_history_across_segments(
    ProfileHandle& handle, const std::optional<CompletedPricingCursor>& after, std::uint32_t limit) {
  // Tested at 32 bits, before the narrowing below could turn 65537 into 1.
  if (limit < 1 || limit > kMaxPricingPageRows) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  return read_page_across_segments<CompletedPricingPage>(
      handle, [&](SqliteConnection& db, const ProfileState& state,
                  const SegmentPageSources& segments) -> ProfileResult<CompletedPricingPage> {
        const PricingSnapshot snapshot{segments.verifier, state.snapshot.generation};
        const IdentityBinding& identity = state.snapshot.document.identity;
        bool live = true;
        std::uint32_t below = kNewestSegment;
        const NextPricingSource next = [&]() -> ProfileResult<std::optional<CompletedPricingSource>> {
          using Next = std::optional<CompletedPricingSource>;
          if (live) {
            live = false;
            return Next([&](const std::optional<CompletedPricingCursor>& from, std::uint16_t wanted) {
              return page_completed_pricing_exchanges_newest_first(db, snapshot, from, wanted);
            });
          }
          // Nor one whose record counts no exchange, for exchanges.
          BW_TRY(auto record, segments.older(below, ArchiveRecordHolds::PricingRows));
          if (!record) return Next();
          // The search is strictly below this number, so segments 3, 2 and 1 are each offered
          // once, then none.
          below = record->number;
          // The record is copied because it is local to this call, while the source runs after it
          // returns.
          return Next(
              [&segments, &identity, sealed = *record](const std::optional<CompletedPricingCursor>& from,
                                                       std::uint16_t wanted) -> ProfileResult<CompletedPricingPage> {
                BW_TRY(auto segment, segments.open(sealed));
                // An empty part without a cursor sends the loop on to the next older segment.
                if (segment == nullptr) return CompletedPricingPage{};
                return page_archived_pricing_exchanges(*segment, identity, from, wanted);
              });
        };
        return page_completed_pricing_across(next, after, static_cast<std::uint16_t>(limit));
      });
}

}  // namespace bw
