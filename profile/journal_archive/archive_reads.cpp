/*
 * Answers the archive's read calls with fixed results: the listing succeeds with no records, while
 * opening a segment or paging through one ends in Corrupt. No argument is looked at, so the calls
 * touch neither the database nor the folder and need no order among themselves.
 */
#include "profile/journal_archive/archive_reads.h"

namespace bw {

// Not built yet: every read refuses, and a profile has no segments.
ProfileResult<std::vector<ArchiveSegmentRecord>> list_archive_segments(SqliteConnection&,
                                                                       const IdentityBinding&) {
  // An empty list is a success, so a caller that loops over it has nothing to open.
  return std::vector<ArchiveSegmentRecord>{};
}

ProfileResult<ArchiveSegment> open_archive_segment(const BoundDirectory&, const ArchiveSegmentRecord&,
                                                   const IdentityBinding&) {
  return profile_error(ProfileErrorKind::Corrupt);
}

ProfileResult<ArchivedExecutionPage> page_archived_executions(ArchiveSegment&, const IdentityBinding&,
                                                              const std::optional<ArchivedExecutionCursor>&,
                                                              std::uint16_t) {
  // An error and not an empty page, which a caller could take for the end of the executions.
  return profile_error(ProfileErrorKind::Corrupt);
}

ProfileResult<ArchivedJournalPage> page_archived_journal_entries(ArchiveSegment&, const IdentityBinding&,
                                                                 const std::optional<std::uint64_t>&,
                                                                 std::uint16_t) {
  return profile_error(ProfileErrorKind::Corrupt);
}

ProfileResult<CompletedPricingPage> page_archived_pricing_exchanges(ArchiveSegment&, const IdentityBinding&,
                                                                    const std::optional<CompletedPricingCursor>&,
                                                                    std::uint16_t) {
  return profile_error(ProfileErrorKind::Corrupt);
}

}  // namespace bw
