#pragma once
// The sealed segments' check that the open leaves for later, on a thread of
// its own, so that neither the open nor the worker's first commands wait
// for a few hundred megabytes of reading or a signature per segment. Two
// ways to start:
// - with every kept segment's record already verified in the chain (a
//   whole check at open): only each file's SHA-256 against its record;
// - anchored: the open verified the newest record against the tip the
//   signed live head carries, and nothing older. The worker feeds the older
//   records as stored, newest first, a chunk at a time; the thread verifies
//   each record's signature and its link to the newer one, and its span,
//   then the file's size and SHA-256. The first record that fails breaks
//   the chain there: it and every older one are left out.
// The thread reads the segment files and the folder's names alone, through
// a descriptor of the folder it holds itself, and changes nothing; the
// database file and its connection are never touched from it. It works newest first, as History
// reads, and a reader that needs one segment before the thread reached it
// checks that segment (and the records above it) itself: nobody waits for
// more than what it reads.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/unique_fd.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_span_record.h"

namespace bw {

// The point the thread passes before each step it takes (a test holds it
// there: profile/store/errors/fault_point.h).
inline constexpr std::string_view kDigestThreadPoint = "segment-digest-thread";

// A stored record the worker feeds the anchored check: none under a number
// without a row (or one whose columns cannot be read), with the span stored
// beside it.
struct FedSegment {
  std::uint32_t number = 0;
  std::optional<ArchiveSegmentRecord> record;
  bool unreadable = false;  // a row was there, its columns not readable
  std::optional<ArchiveSegmentSpan> span;
  bool span_unreadable = false;
};

// What the anchored check starts from.
struct AnchoredSegments {
  ArchiveSegmentRecord newest;          // verified against the signed tip
  std::uint32_t oldest_kept = 1;        // the removals' reach, plus one
  std::vector<std::uint32_t> given_up;  // records checked, files not
  InstallationVerifier verifier;
  // The folder's names the open left to the worker are listed first.
  bool list_folder = true;
};

// What became known since the last look.
struct CheckedDigests {
  std::vector<std::uint32_t> numbers;        // segments whose checks ended
  std::vector<SegmentFault> faults;          // file faults among them
  std::vector<ArchiveSegmentSpan> spans;     // verified
  std::vector<std::uint32_t> refused_spans;  // stored, and failing
  std::optional<RecordChainBreak> chain_break;
  // Files others may read, for the worker to make the owner's alone.
  std::vector<std::uint32_t> too_open;
  // The folder's entries to tidy (temporary names, segment names above the
  // newest record or among the removed ones, set-aside names), once.
  std::optional<std::vector<std::string>> listed;
  std::uint32_t pending = 0;  // kept segments still to check
};

class SegmentDigestCheck {
 public:
  // Null when the folder's descriptor could not be taken (the caller then
  // checks now, on its own thread).
  static std::unique_ptr<SegmentDigestCheck> start(const BoundDirectory& folder,
                                                   std::vector<ArchiveSegmentRecord> records);
  static std::unique_ptr<SegmentDigestCheck> start_anchored(const BoundDirectory& folder, AnchoredSegments anchored);
  SegmentDigestCheck(const SegmentDigestCheck&) = delete;
  SegmentDigestCheck& operator=(const SegmentDigestCheck&) = delete;
  // Stops after the step under way and joins.
  ~SegmentDigestCheck();

  // Anchored: the next older records, newest first, from next_to_feed()
  // down without a gap in the numbers.
  void feed(std::vector<FedSegment> below);
  // The next record to feed; 0 once none is needed (all fed, or the chain
  // broke above them).
  std::uint32_t next_to_feed() const;
  // Whether the thread is about to run out of fed records.
  bool wants_rows() const;

  // The newest fed record numbered below `below` (and from `oldest` on)
  // whose stored counts hold what `holds` asks, or that has no readable
  // row; none when no fed one does. Not verified: settle_record first.
  std::optional<std::uint32_t> fed_below(std::uint32_t below, std::uint32_t oldest, ArchiveRecordHolds holds) const;
  // The lowest number fed so far (the newest's when nothing older is).
  std::uint32_t lowest_fed() const;
  // Whether segment `number`'s record holds its place in the chain,
  // verifying it (and each newer one) here when the thread has not yet;
  // false once the chain broke at or above it, or when it is not fed.
  bool settle_record(std::uint32_t number);
  // The record of a segment settle_record accepted.
  std::optional<ArchiveSegmentRecord> record(std::uint32_t number) const;
  // Whether every record holds its place in the chain (the files may still
  // be checked), and then those records, oldest first.
  bool chain_whole() const;
  std::vector<ArchiveSegmentRecord> chain_records() const;

  // Makes segment `number`'s checks known, waiting for nothing else: read
  // here when the thread has not reached it, else awaited while the thread
  // reads it. A segment not among the records is left alone.
  void settle(std::uint32_t number);
  // Makes every check known, doing here those the thread has not reached
  // (every record must have been fed).
  void settle_all();
  // Makes the folder's listing known, listing here when the thread has not.
  void settle_listing();
  // What became known since the last call.
  CheckedDigests take_known();

 private:
  enum class Step : std::uint8_t { Waiting, Working, Done };
  struct Entry {
    std::optional<ArchiveSegmentRecord> record;
    std::optional<ArchiveSegmentSpan> span;
    bool unreadable = false;
    bool span_unreadable = false;
    bool check_file = true;
    Step record_step = Step::Waiting;
    Step file_step = Step::Waiting;
    std::optional<SegmentFaultKind> fault;  // set once the file's step is Done
    bool marked = false;                    // counted as known
  };
  // Every record given at the start (`numbers` by position, newest first),
  // or, anchored (`numbers` empty), the newest down to `oldest_kept`, of
  // which only those fed have an entry.
  SegmentDigestCheck(UniqueFd folder, std::vector<std::uint32_t> numbers, std::deque<Entry> entries,
                     std::uint32_t newest, std::uint32_t oldest_kept, std::vector<std::uint32_t> given_up,
                     std::optional<InstallationVerifier> verifier, bool list_folder);
  void run(const std::stop_token& stop);
  std::uint32_t number_at(std::size_t index) const;
  // The position of `number`, newest first; none when it is not checked here.
  std::optional<std::size_t> index_of(std::uint32_t number) const;
  // Under the lock: entry `index` noted once its checks ended.
  void mark_if_known(std::size_t index);
  // Under the lock: the thread's next step, if any is left for it.
  bool next_step(std::optional<std::size_t>& chain, std::optional<std::size_t>& file);
  // The chain's check of entry `index`, claimed by the caller.
  void check_record(std::size_t index);
  void read_file(std::size_t index);
  // Checks the next record of the chain or waits for whoever does; false
  // when nothing more can be checked (not fed, or broken).
  bool advance_chain(std::unique_lock<std::mutex>& lock, std::size_t through);
  void read_or_await_file(std::size_t index);
  void list_names();

  UniqueFd folder_;
  const std::vector<std::uint32_t> numbers_;  // read without the lock
  const std::uint32_t newest_;
  const std::uint32_t oldest_kept_;
  const std::size_t total_;                    // the segments checked here
  const std::vector<std::uint32_t> given_up_;  // sorted
  const std::optional<InstallationVerifier> verifier_;
  const bool list_folder_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  // Guarded by mutex_. A deque: an entry stays where it is while more are
  // fed behind it.
  std::deque<Entry> entries_;
  std::size_t trusted_;                // entries whose record is checked in the chain, from the newest
  std::size_t file_cursor_ = 0;        // the thread's files: none before it waits for it
  std::optional<std::size_t> broken_;  // the first entry whose record failed
  std::optional<RecordChainBreak> chain_break_;
  bool chain_break_taken_ = false;
  // What became known since the last look.
  std::vector<std::size_t> newly_known_;
  std::size_t known_count_ = 0;
  std::vector<ArchiveSegmentSpan> new_spans_;
  std::vector<std::uint32_t> new_refused_spans_;
  std::vector<std::uint32_t> new_too_open_;
  Step listing_step_;
  std::optional<std::vector<std::string>> listed_;
  bool listed_taken_ = false;
  std::jthread thread_;  // last: started once the rest is in place
};

}  // namespace bw
