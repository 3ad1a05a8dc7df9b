/*
 * Walks the sealed segments from oldest to newest, reading the execution ids of each until one is
 * in the given set.
 */
#include "profile/price_journal/archive/segment_needs.h"

#include "profile/price_journal/archive/archive_reads.h"

namespace bw {
namespace {

constexpr std::string_view kExecutionIdsSql = "SELECT execution_id FROM bw_provider_price_executions";

}  // namespace

ProfileResult<std::optional<std::uint32_t>> oldest_segment_naming(const BoundDirectory& folder,
                                                                  std::span<const ArchiveSegmentRecord> records,
                                                                  std::uint32_t after,
                                                                  const std::set<std::string, std::less<>>& ids,
                                                                  const IdentityBinding& identity) {
  if (ids.empty()) return std::optional<std::uint32_t>{};
  // Index n holds segment n + 1, so starting at `after` skips the removed ones. With 5 records and
  // `after` 2, segments 3 and 4 are read. Writing the bound as n + 1 avoids an unsigned wrap when
  // there are no records.
  for (std::size_t n = after; n + 1 < records.size(); ++n) {
    BW_TRY(auto segment, open_archive_segment(folder, records[n], identity, SegmentJournalCheck::DigestSuffices));
    auto use = segment.connection().statement(kExecutionIdsSql);
    if (!use) return profile_error(ProfileErrorKind::Corrupt);
    for (;;) {
      auto more = use->step();
      if (!more) return profile_error(ProfileErrorKind::Corrupt);
      if (!*more) break;
      auto id = use->text_column(0);
      if (!id) return profile_error(ProfileErrorKind::Corrupt);
      // Segments are visited in ascending order, so the first hit is the oldest and later ones
      // need not be opened.
      if (ids.contains(*id)) return std::optional<std::uint32_t>{records[n].number};
    }
  }
  return std::optional<std::uint32_t>{};
}

}  // namespace bw
