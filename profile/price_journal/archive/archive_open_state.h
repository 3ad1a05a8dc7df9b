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

  std::shared_ptr<ArchiveSegmentCache>& segment_cache() { return segments_; }
  // Waits for the digest check, so that nothing reads a segment unchecked.
  const ArchiveOpenReport& report();
  // The digests' faults once their check is done, without waiting.
  const ArchiveOpenReport& report_so_far();
  // Whether the digest check finished, or the report changed, since the
  // last call.
  bool settle_digest_check();
  // Before the open's check runs again: the digest check waited for and the
  // kept segments dropped.
  void prepare_recheck();
  // The report changed outside a digest check (a recheck succeeded).
  void note_changed() { unseen_ = true; }
  // Segments 1..`through` were removed: the report says nothing more of them.
  void forget_removed(std::uint32_t through);

 private:
  void take_digest_check(bool wait);

  std::shared_ptr<ArchiveSegmentCache> segments_;
  ArchiveOpenReport report_;
  std::unique_ptr<SegmentDigestCheck> digest_check_;
  bool unseen_ = false;
};

}  // namespace bw
