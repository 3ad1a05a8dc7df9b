#pragma once
// The SHA-256 of each kept segment against its signed record, read on a
// thread of its own once the profile is open, so that neither the open nor
// the worker's first commands wait for a few hundred megabytes of reading.
// The thread reads the segment files alone, through a descriptor of the
// folder it holds itself; the database file and its connection are never
// touched from it. It reads the newest first, as History does, and a
// reader that needs one segment before the thread reached it reads that
// segment's digest itself: nobody waits for more than the one segment it
// reads.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/unique_fd.h"
#include "profile/price_journal/archive/archive_open_check.h"

namespace bw {

// The point the thread passes before each segment it takes (a test holds it
// there: profile/store/errors/fault_point.h).
inline constexpr std::string_view kDigestThreadPoint = "segment-digest-thread";

// The digests that became known since the last look: the segments by
// number, and the faults among them (a file that could not be read is
// Unreadable).
struct CheckedDigests {
  std::vector<std::uint32_t> numbers;
  std::vector<SegmentFault> faults;
};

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

  // Makes segment `number`'s digest known, waiting for nothing else: read
  // here when the thread has not reached it, else awaited while the thread
  // reads it. A segment not among the records is left alone.
  void settle(std::uint32_t number);
  // Makes every digest known, reading here those the thread has not reached.
  void settle_all();
  // The digests known since the last call.
  CheckedDigests take_known();

 private:
  enum class Step : std::uint8_t { Waiting, Reading, Known };
  SegmentDigestCheck(UniqueFd folder, std::vector<ArchiveSegmentRecord> records);
  void run(const std::stop_token& stop);
  // Whether record `index` was still waiting, now taken to be read by the
  // caller.
  bool claim(std::size_t index);
  void read_claimed(std::size_t index);
  // Reads record `index` if nobody has claimed it, else waits for whoever
  // did.
  void read_or_await(std::size_t index);

  UniqueFd folder_;
  const std::vector<ArchiveSegmentRecord> records_;  // by number; read without the lock
  mutable std::mutex mutex_;
  std::condition_variable known_;
  // Guarded by mutex_, one each per record.
  std::vector<Step> steps_;
  std::vector<std::optional<SegmentFaultKind>> faults_;  // set once Known
  std::vector<bool> taken_;
  std::jthread thread_;  // last: started once the rest is in place
};

}  // namespace bw
