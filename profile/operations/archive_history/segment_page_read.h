#pragma once
// One page of a history kept across the live journal and its sealed
// segments, read inside one checked read with the handle's segment cache.

#include <functional>
#include <memory>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_cache.h"

namespace bw {

// What a page reader gets besides the read's connection and state: the
// segments' signed records, newest last, and the opening of one of them. A
// segment itself is opened and verified only when a page reaches it, and
// kept for the next page while it still answers for its record. The
// opening is null for a segment left out: its digest, checked when the page
// first reaches it, did not match (History says which, as for the faults
// the open found).
struct SegmentPageSources {
  const InstallationVerifier& verifier;
  const std::vector<ArchiveSegmentRecord>& records;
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
          // Listed and verified once per store generation: a year's records
          // cost more to verify than the page itself.
          std::vector<ArchiveSegmentRecord> records;
          if (const auto* listed = cache.listed(state.snapshot.generation, identity)) {
            records = *listed;
          } else {
            BW_TRY(auto verified, list_archive_segments(db, identity));
            cache.keep_listed(state.snapshot.generation, identity, verified);
            records = std::move(verified);
          }
          // A segment found missing or damaged is left out; History says
          // which, and pricing never needs it. Only the digests of the
          // segments this page reaches are waited for.
          const ArchiveOpenReport& found = handle.archive().report_so_far();
          std::erase_if(records, [&](const ArchiveSegmentRecord& r) { return found.faulted(r.number); });
          cache.retain(records);
          const SegmentPageSources segments{verifier, records,
                                            [&](const ArchiveSegmentRecord& record) -> ProfileResult<ArchiveSegment*> {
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
