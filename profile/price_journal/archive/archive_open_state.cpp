#include "profile/price_journal/archive/archive_open_state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "profile/price_journal/archive/archive_segment_cache.h"
#include "profile/price_journal/archive/segment_digest_check.h"

namespace bw {

ArchiveOpenState::ArchiveOpenState() = default;
ArchiveOpenState::~ArchiveOpenState() = default;

StorageStatus ArchiveOpenState::check(CustomerDatabase& store, const IdentityBinding& identity,
                                      const std::optional<JournalHead>& live_head, std::uint64_t generation) {
  BW_TRY(auto report, check_archive_segments_at_open(store, identity, live_head, SegmentDigests::Later, generation));
  report_ = std::move(report);
  if (report_.digests_pending.empty()) return Ok<StorageError>();
  digest_check_ = SegmentDigestCheck::start(store.directory(), report_.digests_pending);
  if (digest_check_) return Ok<StorageError>();
  // No descriptor for a thread of its own: checked here instead.
  std::vector<SegmentFault> found;
  for (const ArchiveSegmentRecord& record : report_.digests_pending) {
    // A file that cannot be read is Unreadable, as the thread reports it.
    auto fault = check_segment_digest(store.directory().handle(), record);
    if (!fault) {
      found.push_back({record, SegmentFaultKind::Unreadable});
    } else if (*fault) {
      found.push_back({record, **fault});
    }
  }
  settle_segment_digests(report_, std::move(found));
  return Ok<StorageError>();
}

void ArchiveOpenState::take_digest_check(bool wait) {
  if (!digest_check_) return;
  if (wait) digest_check_->settle_all();
  CheckedDigests known = digest_check_->take_known();
  if (known.numbers.empty()) return;
  if (!known.faults.empty()) unseen_ = true;
  settle_checked_digests(report_, known.numbers, std::move(known.faults));
  if (!report_.digests_pending.empty()) return;
  digest_check_.reset();
  unseen_ = true;
}

bool ArchiveOpenState::segment_readable(std::uint32_t number) {
  if (digest_check_ && std::any_of(report_.digests_pending.begin(), report_.digests_pending.end(),
                                   [&](const ArchiveSegmentRecord& r) { return r.number == number; })) {
    digest_check_->settle(number);
    take_digest_check(false);
  }
  return !report_.faulted(number);
}

bool ArchiveOpenState::settle_digest_check() {
  take_digest_check(false);
  return std::exchange(unseen_, false);
}

StorageStatus ArchiveOpenState::recheck(CustomerDatabase& store, const IdentityBinding& identity,
                                        const std::optional<JournalHead>& live_head, std::uint64_t generation) {
  take_digest_check(true);
  segments_.reset();
  BW_TRY_STATUS(check(store, identity, live_head, generation));
  unseen_ = true;
  return Ok<StorageError>();
}

void ArchiveOpenState::forget_removed(std::uint32_t through) {
  take_digest_check(true);
  forget_removed_segments(report_, through);
  unseen_ = true;
}

const ArchiveOpenReport& ArchiveOpenState::report_so_far() {
  take_digest_check(false);
  return report_;
}

const ArchiveOpenReport& ArchiveOpenState::report() {
  take_digest_check(true);
  return report_;
}

}  // namespace bw
