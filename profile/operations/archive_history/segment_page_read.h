#pragma once
// One page of a history kept across the live journal and its sealed
// segments, read inside one checked read with the handle's segment cache.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_cache.h"

namespace bw {

// What a page reader gets besides the read's connection and state: the
// segments' signed records one at a time, newest first, and the opening of
// one of them. `older(below, holds)` gives the newest kept segment numbered
// below `below` whose record counts what `holds` asks (kNewestSegment for
// the newest), its record verified in the chain first, or none past the
// oldest; a segment found missing or damaged is not given. A segment itself
// is opened and verified only when a page reaches it, and kept for the next
// page while it still answers for its record. The opening is null for a
// segment left out: its digest, checked when the page first reaches it, did
// not match (History says which, as for the faults the open found).
inline constexpr std::uint32_t kNewestSegment = std::numeric_limits<std::uint32_t>::max();
struct SegmentPageSources {
  const InstallationVerifier& verifier;
  std::function<ProfileResult<std::optional<ArchiveSegmentRecord>>(std::uint32_t below, ArchiveRecordHolds holds)>
      older;
  std::function<ProfileResult<ArchiveSegment*>(const ArchiveSegmentRecord&)> open;
};

// `page_of(db, state, segments)` inside the handle's checked read. A failed
// page leaves nothing kept to answer the next one; a failure outside the
// reader revokes the handle.
template <class Page, class PageOf>
StorageResult<Page> read_page_across_segments(ProfileHandle& handle, PageOf page_of) {
  std::shared_ptr<ArchiveSegmentCache>& kept = handle.archive().segment_cache();
  if (!kept) kept = std::make_shared<ArchiveSegmentCache>();
  // Held here: a failure below may drop the handle's own reference.
  const std::shared_ptr<ArchiveSegmentCache> held = kept;
  ArchiveSegmentCache& cache = *held;
  bool reader_failed = false;
  auto read = handle.run_admitted_body<Page>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& database, const ProfileAdmission& admission,
          const ProfileLoadChecks& checks) -> ProfileResult<Page> {
        ReadFlags flags;
        const CheckedReader<Page> reader = [&](SqliteConnection& db, const ProfileState& state,
                                               const InstallationVerifier& verifier) -> ProfileResult<Page> {
          const IdentityBinding& identity = state.snapshot.document.identity;
          const auto& head = state.snapshot.document.provider_price_journal_head;
          // The segments sealed now; the records themselves are read (and
          // verified) only as far as the page reaches.
          const auto tip = static_cast<std::uint32_t>(head && head->archive ? head->archive->segments : 0);
          const SegmentPageSources segments{verifier,
                                            [&](std::uint32_t below, ArchiveRecordHolds holds) {
                                              return handle.archive().older_segment(below, holds, tip);
                                            },
                                            [&](const ArchiveSegmentRecord& record) -> ProfileResult<ArchiveSegment*> {
                                              // Only the digests of the segments this page reaches are
                                              // waited for.
                                              if (!handle.archive().segment_readable(record.number)) return nullptr;
                                              return cache.open(database.directory(), record, identity);
                                            }};
          return page_of(db, state, segments);
        };
        auto value = run_checked_read<Page>(database, admission, flags, reader, checks);
        reader_failed = !value && flags.admitted == 1;
        return value;
      });
  if (!read) cache.forget();
  if (!read && !reader_failed) handle.revoke();
  return read;
}

}  // namespace bw
