#pragma once
// The SHA-256 of each kept segment against its signed record, read on a
// thread of its own once the profile is open, so that neither the open nor
// the worker's first commands wait for a few hundred megabytes of reading.
// The thread reads the segment files alone, through a descriptor of the
// folder it holds itself; the database file and its connection are never
// touched from it.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/unique_fd.h"
#include "profile/price_journal/archive/archive_open_check.h"

namespace bw {

class SegmentDigestCheck {
 public:
  // Null when the folder's descriptor could not be taken (the caller then
  // checks now, on its own thread).
  static std::unique_ptr<SegmentDigestCheck> start(const BoundDirectory& folder,
                                                   std::vector<ArchiveSegmentRecord> records);
  SegmentDigestCheck(const SegmentDigestCheck&) = delete;
  SegmentDigestCheck& operator=(const SegmentDigestCheck&) = delete;
  // Stops after the file being read and joins.
  ~SegmentDigestCheck();

  bool finished() const { return done_.load(std::memory_order_acquire); }
  // Waits for the last file and gives one fault per segment that did not
  // match (a file that could not be read is Unreadable).
  std::vector<SegmentFault> wait();

 private:
  SegmentDigestCheck(UniqueFd folder, std::vector<ArchiveSegmentRecord> records);
  void run(const std::stop_token& stop);

  UniqueFd folder_;
  std::vector<ArchiveSegmentRecord> records_;
  std::vector<SegmentFault> found_;
  std::atomic<bool> done_{false};
  std::jthread thread_;  // last: started once the rest is in place
};

}  // namespace bw
