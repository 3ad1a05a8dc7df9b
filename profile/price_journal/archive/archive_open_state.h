#pragma once
// What an open profile keeps of its sealed segments between calls: the
// open's report, the digest check still running on its own thread, and the
// segments History opened and verified, kept between pages. The opener
// makes one beside each handle; only the calls on segments reach it.

#include <cstdint>
#include <memory>
#include <optional>

#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/database/customer_database.h"

namespace bw {

class ArchiveSegmentCache;
class SegmentDigestCheck;

class ArchiveOpenState {
 public:
  ArchiveOpenState();
  ~ArchiveOpenState();
  ArchiveOpenState(const ArchiveOpenState&) = delete;
  ArchiveOpenState& operator=(const ArchiveOpenState&) = delete;

  // The open's check of the segments against the live head of the document
  // verified at `generation`. The digests are compared on a thread of their
  // own, or here when no descriptor can be taken for one. A failure leaves
  // the report as it was.
  StorageStatus check(CustomerDatabase& store, const IdentityBinding& identity,
                      const std::optional<JournalHead>& live_head, std::uint64_t generation);

  // The sealed segments History opened and verified, kept between pages;
  // made by the first page that opens one.
  std::shared_ptr<ArchiveSegmentCache>& segment_cache() { return segments_; }
  // What the open found of the sealed segments: the missing or damaged ones
  // (History leaves them out and says so) and the files set aside. Waits for
  // the whole digest check.
  const ArchiveOpenReport& report();
  // The same as far as the digest check got, without waiting: the segments
  // whose digest is not known yet stay in `digests_pending`, none of them
  // a fault yet.
  const ArchiveOpenReport& report_so_far();
  // Whether History may read segment `number`: neither faulted nor given
  // up, and its digest known to match. Waits only for that segment's
  // digest (read here when the check has not reached it yet).
  bool segment_readable(std::uint32_t number);
  // Whether the digest check found a fault, or finished, or the report
  // changed otherwise, since the last call.
  bool settle_digest_check();
  // The open's check run again, after the owner restored or set aside a
  // segment, against the document verified now: the digest check is waited
  // for and the kept segments dropped first. On success the report says
  // what the folder holds now, and counts as changed.
  StorageStatus recheck(CustomerDatabase& store, const IdentityBinding& identity,
                        const std::optional<JournalHead>& live_head, std::uint64_t generation);
  // Segments 1..`through` were removed: once the digest check is done, the
  // report says nothing more of them (a fault of one would offer a restore
  // of history that is gone).
  void forget_removed(std::uint32_t through);

 private:
  // Joins what the digest check knows now to the report (all of it, once
  // `wait` made every digest known).
  void take_digest_check(bool wait);

  std::shared_ptr<ArchiveSegmentCache> segments_;
  ArchiveOpenReport report_;
  std::unique_ptr<SegmentDigestCheck> digest_check_;
  bool unseen_ = false;
};

}  // namespace bw
