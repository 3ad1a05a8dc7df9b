/*
 * Checks sealed segments by position, 0 being the newest, with one background thread and the
 * callers sharing the work. Each record, file or listing goes from Waiting to Working to Done
 * under mutex_: whoever sets Working does that step with the lock released, then publishes the
 * result and notifies changed_, so the others wait for it instead of repeating it. Records are
 * accepted strictly from the newest down, counted by trusted_, and a file is read only at a
 * position below that count. Finished positions and findings gather in shared lists, which
 * take_known hands over and empties.
 */
#include "profile/price_journal/archive/segment_digest_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_leftovers.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// A thread fed a chunk checks it in some tens of milliseconds: the worker
// feeds the next before the thread runs dry.
constexpr std::size_t kFedAhead = 512;

// The duplicate has a lifetime of its own, so the check does not depend on the BoundDirectory
// staying open. When it cannot be made, both start functions return null.
UniqueFd own_folder(const BoundDirectory& folder) { return UniqueFd(::fcntl(folder.handle(), F_DUPFD_CLOEXEC, 0)); }

// Anything leaves the switch and ends in true, so a record with both counts at zero still matches
// it, while the other two kinds pass it over.
bool holds(const ArchiveSegmentRecord& record, ArchiveRecordHolds what) {
  switch (what) {
    case ArchiveRecordHolds::Executions:
      return record.execution_count != 0;
    case ArchiveRecordHolds::PricingRows:
      return record.pricing_row_count != 0;
    case ArchiveRecordHolds::Anything:
      break;
  }
  return true;
}

// Stops at the first failure, so later matches do not count: Done, Done, Waiting, Done gives 2.
// The constructor needs exactly that for trusted_, which stands for an unbroken run from the
// newest.
template <class Entries, class Test>
std::size_t leading(const Entries& entries, const Test& test) {
  std::size_t n = 0;
  while (n < entries.size() && test(entries[n])) ++n;
  return n;
}

}  // namespace

std::unique_ptr<SegmentDigestCheck> SegmentDigestCheck::start(const BoundDirectory& folder,
                                                              std::vector<ArchiveSegmentRecord> records) {
  UniqueFd own = own_folder(folder);
  if (!own) return nullptr;
  // Descending order gives numbers and entries the same positions, and index_of's binary search
  // relies on it. The numbers may have gaps here, such as 9, 7, 4 at positions 0, 1, 2, so they
  // are kept rather than calculated.
  std::sort(records.begin(), records.end(),
            [](const ArchiveSegmentRecord& a, const ArchiveSegmentRecord& b) { return a.number > b.number; });
  std::vector<std::uint32_t> numbers;
  std::deque<Entry> entries;
  for (ArchiveSegmentRecord& record : records) {
    numbers.push_back(record.number);
    Entry entry;
    entry.record = std::move(record);
    entry.record_step = Step::Done;
    entries.push_back(std::move(entry));
  }
  const std::uint32_t newest = numbers.empty() ? 0 : numbers.front();
  const std::uint32_t oldest = numbers.empty() ? 0 : numbers.back();
  // Without a verifier, feed accepts nothing and next_to_feed answers 0; without list_folder the
  // listing counts as Done from the start. An empty set of records gives a total_ of 0, and the
  // thread ends without work.
  return std::unique_ptr<SegmentDigestCheck>(new SegmentDigestCheck(
      std::move(own), std::move(numbers), std::move(entries), newest, oldest, {}, std::nullopt, false));
}

std::unique_ptr<SegmentDigestCheck> SegmentDigestCheck::start_anchored(const BoundDirectory& folder,
                                                                       AnchoredSegments anchored) {
  UniqueFd own = own_folder(folder);
  const std::uint32_t newest = anchored.newest.number;
  // These bounds keep newest - oldest_kept + 1 from wrapping: 5 and 8 would give a huge unsigned
  // total. Number 0 is also what next_to_feed returns for "nothing", so it cannot be a segment
  // here.
  if (!own || newest == 0 || anchored.oldest_kept == 0 || anchored.oldest_kept > newest) return nullptr;
  // Both the search below and the one in feed are binary, so the order must be set before the list
  // moves into the constructor.
  std::sort(anchored.given_up.begin(), anchored.given_up.end());
  // Only the newest has an entry yet: the open's, verified against the
  // signed tip. The older ones come with their records.
  std::deque<Entry> entries(1);
  entries.front().record = std::move(anchored.newest);
  entries.front().record_step = Step::Done;
  entries.front().check_file = !std::binary_search(anchored.given_up.begin(), anchored.given_up.end(), newest);
  return std::unique_ptr<SegmentDigestCheck>(
      new SegmentDigestCheck(std::move(own), {}, std::move(entries), newest, anchored.oldest_kept,
                             std::move(anchored.given_up), std::move(anchored.verifier), anchored.list_folder));
}

// Anchored, newest 10 and oldest kept 4 give a total_ of 7, positions 0 to 6. Members are
// initialized in their declared order, so entries_ is filled before trusted_ counts it, and the
// thread starts before the body below runs.
SegmentDigestCheck::SegmentDigestCheck(UniqueFd folder, std::vector<std::uint32_t> numbers, std::deque<Entry> entries,
                                       std::uint32_t newest, std::uint32_t oldest_kept,
                                       std::vector<std::uint32_t> given_up,
                                       std::optional<InstallationVerifier> verifier, bool list_folder)
    : folder_(std::move(folder)),
      numbers_(std::move(numbers)),
      newest_(newest),
      oldest_kept_(oldest_kept),
      total_(numbers_.empty() ? (newest_ == 0 ? 0 : newest_ - oldest_kept_ + 1) : numbers_.size()),
      given_up_(std::move(given_up)),
      verifier_(std::move(verifier)),
      list_folder_(list_folder),
      entries_(std::move(entries)),
      trusted_(leading(entries_, [](const Entry& e) { return e.record_step == Step::Done; })),
      listing_step_(list_folder_ ? Step::Waiting : Step::Done),
      thread_([this](const std::stop_token& stop) { run(stop); }) {
  // The thread is already running, hence the lock. This pass notes the entries whose file is not
  // to be checked, since no later step would mark them; a file the thread has already finished is
  // marked and is not counted twice.
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < trusted_; ++index) mark_if_known(index);
}

SegmentDigestCheck::~SegmentDigestCheck() {
  // The wait in run takes the stop token, so this request wakes a thread that is idle for lack of
  // fed records.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

// Anchored, newest 10 puts number 7 at position 3. Only const members are read, so this works with
// or without the lock.
std::uint32_t SegmentDigestCheck::number_at(std::size_t index) const {
  return numbers_.empty() ? newest_ - static_cast<std::uint32_t>(index) : numbers_[index];
}

std::optional<std::size_t> SegmentDigestCheck::index_of(std::uint32_t number) const {
  // Anchored, a number that is kept but not fed yet still gets a position, which may lie past the
  // end of entries_. Callers must go through advance_chain or compare with trusted_ before they
  // use the entry.
  if (numbers_.empty()) {
    if (total_ == 0 || number > newest_ || number < oldest_kept_) return std::nullopt;
    return static_cast<std::size_t>(newest_ - number);
  }
  // The comparison is reversed to suit the descending list. With 9, 7, 4, a search for 7 gives
  // position 1, while 5 lands on 4 and gives none.
  const auto found = std::lower_bound(numbers_.begin(), numbers_.end(), number,
                                      [](std::uint32_t a, std::uint32_t b) { return a > b; });
  if (found == numbers_.end() || *found != number) return std::nullopt;
  return static_cast<std::size_t>(found - numbers_.begin());
}

// Each position may add to known_count_ only once, or the pending count in take_known would be
// wrong. The marked flag ensures that for existing entries; positions never fed have no flag and
// rely on check_record making a single pass over them when the chain breaks.
void SegmentDigestCheck::mark_if_known(std::size_t index) {
  const bool left_out = broken_ && index >= *broken_;
  if (index >= entries_.size()) {
    // Never fed: known only as left out, once the chain broke above it.
    if (!left_out) return;
    newly_known_.push_back(index);
    ++known_count_;
    return;
  }
  Entry& entry = entries_[index];
  if (entry.marked) return;
  if (!left_out && (entry.record_step != Step::Done || (entry.check_file && entry.file_step != Step::Done))) return;
  entry.marked = true;
  newly_known_.push_back(index);
  ++known_count_;
}

void SegmentDigestCheck::feed(std::vector<FedSegment> below) {
  {
    std::lock_guard lock(mutex_);
    for (FedSegment& segment : below) {
      // An entry's number follows from its position alone, so only the exact next one fits: with
      // 10 to 8 present, that is 7. The first mismatch drops the rest of the chunk, and
      // next_to_feed tells where to resume.
      if (!verifier_ || broken_ || entries_.size() >= total_ || number_at(entries_.size()) != segment.number) break;
      Entry entry;
      entry.record = std::move(segment.record);
      entry.unreadable = segment.unreadable;
      entry.span = std::move(segment.span);
      entry.span_unreadable = segment.span_unreadable;
      entry.check_file = !std::binary_search(given_up_.begin(), given_up_.end(), segment.number);
      entries_.push_back(std::move(entry));
    }
  }
  changed_.notify_all();
}

std::uint32_t SegmentDigestCheck::next_to_feed() const {
  std::lock_guard lock(mutex_);
  if (!verifier_ || broken_ || entries_.size() >= total_) return 0;
  return number_at(entries_.size());
}

bool SegmentDigestCheck::wants_rows() const {
  std::lock_guard lock(mutex_);
  if (!verifier_ || broken_ || entries_.size() >= total_) return false;
  // Counts the fed records not yet verified: 600 fed and 100 verified leave 500, so more are
  // wanted; at 612 fed the answer is false.
  return entries_.size() - std::min(entries_.size(), trusted_) < kFedAhead;
}

std::uint32_t SegmentDigestCheck::lowest_fed() const {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return newest_ + 1;
  return number_at(entries_.size() - 1);
}

std::optional<std::uint32_t> SegmentDigestCheck::fed_below(std::uint32_t below, std::uint32_t oldest,
                                                           ArchiveRecordHolds what) const {
  std::lock_guard lock(mutex_);
  // The first entry numbered below `below`: positions run newest first.
  std::size_t index = 0;
  if (numbers_.empty()) {
    // With newest 10 and `below` 8 the search starts at position 3, number 7. A `below` above the
    // newest starts at position 0.
    if (below <= newest_) index = newest_ - below + 1;
  } else {
    index = static_cast<std::size_t>(std::upper_bound(numbers_.begin(), numbers_.end(), below,
                                                      [](std::uint32_t value, std::uint32_t n) { return n < value; }) -
                                     numbers_.begin());
  }
  for (; index < entries_.size(); ++index) {
    if (number_at(index) < oldest) break;
    const Entry& entry = entries_[index];
    // An entry without a record is returned as well, because its counts are unknown; settling it
    // then breaks the chain there instead of the gap being passed over.
    if (!entry.record || holds(*entry.record, what)) return number_at(index);
  }
  return std::nullopt;
}

// The index is at least 1, as position 0 is Done from the start, and verifier_ is set, as only
// feed adds entries with a Waiting record. Signatures are verified without the lock, so feeding
// and readers go on meanwhile.
void SegmentDigestCheck::check_record(std::size_t index) {
  // Copies taken under the lock: entry `index` is claimed, its newer
  // neighbour done and no longer written.
  std::optional<ArchiveSegmentRecord> record;
  std::optional<ArchiveSegmentRecord> newer;
  std::optional<ArchiveSegmentSpan> span;
  bool unreadable = false;
  bool span_unreadable = false;
  {
    std::lock_guard lock(mutex_);
    record = entries_[index].record;
    newer = entries_[index - 1].record;
    span = entries_[index].span;
    unreadable = entries_[index].unreadable;
    span_unreadable = entries_[index].span_unreadable;
  }
  std::optional<RecordFaultKind> failed;
  // Besides the signature, the record's own number must match its position, which refuses a
  // validly signed record stored under another number, and it must link to the newer neighbour.
  if (!record) {
    failed = unreadable ? RecordFaultKind::Unreadable : RecordFaultKind::Missing;
  } else if (!verify_archive_record(*record, *verifier_) || record->number != number_at(index) || !newer ||
             !archive_records_linked(*record, *newer)) {
    failed = RecordFaultKind::Unverified;
  }
  // A span is only words about its segment: one that fails is left out,
  // never the segment.
  const bool span_refused =
      !failed &&
      (span_unreadable || (span && (!verify_archive_span(*span, *verifier_) || !span_names_record(*span, *record))));
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[index];
    entry.record_step = Step::Done;
    entry.span.reset();
    if (failed) {
      // broken_ is set before the marking, since mark_if_known reads it to treat positions as left
      // out. With total_ 7 and a failure at position 2, four are older and positions 2 to 6 become
      // known, fed or not. trusted_ stays at 2, so none of their files is read.
      broken_ = index;
      const auto older = static_cast<std::uint32_t>(total_ - index - 1);
      chain_break_ = RecordChainBreak{number_at(index), *failed, older};
      for (std::size_t left = index; left < total_; ++left) mark_if_known(left);
    } else {
      trusted_ = index + 1;
      if (span_refused) {
        new_refused_spans_.push_back(number_at(index));
      } else if (span) {
        new_spans_.push_back(std::move(*span));
      }
      mark_if_known(index);
    }
  }
  changed_.notify_all();
}

// The caller has set file_step to Working, and the position is below trusted_, so the record is
// there to dereference.
void SegmentDigestCheck::read_file(std::size_t index) {
  ArchiveSegmentRecord record;
  {
    std::lock_guard lock(mutex_);
    record = *entries_[index].record;
  }
  // The size first: a file of another size, or anything but a plain file,
  // is never read.
  bool too_open = false;
  std::optional<SegmentFaultKind> fault = check_kept_size_at(folder_.get(), record, &too_open);
  if (!fault) {
    auto digest = check_segment_digest(folder_.get(), record);
    // An empty outer result is reported as Unreadable; an empty inner one means the digest check
    // found no fault.
    fault = digest ? *digest : std::optional{SegmentFaultKind::Unreadable};
  }
  {
    std::lock_guard lock(mutex_);
    entries_[index].fault = fault;
    entries_[index].file_step = Step::Done;
    if (too_open) new_too_open_.push_back(record.number);
    mark_if_known(index);
  }
  changed_.notify_all();
}

// The lock is held on entry and on return, but released while a record is checked or awaited, so
// the caller must not rely on state it read before the call.
bool SegmentDigestCheck::advance_chain(std::unique_lock<std::mutex>& lock, std::size_t through) {
  for (;;) {
    if (broken_ && *broken_ <= through) return false;
    if (trusted_ > through) return true;
    const std::size_t next = trusted_;
    if (next >= entries_.size()) return false;  // not fed yet
    if (entries_[next].record_step == Step::Working) {
      // After the wait the loop looks at broken_ and trusted_ again, because the other thread's
      // check may have ended in a break.
      changed_.wait(lock, [&] { return entries_[next].record_step == Step::Done; });
      continue;
    }
    // Claimed before the lock is released; otherwise two threads could check the same record and
    // report its span twice.
    entries_[next].record_step = Step::Working;
    lock.unlock();
    check_record(next);
    lock.lock();
  }
}

bool SegmentDigestCheck::settle_record(std::uint32_t number) {
  const auto index = index_of(number);
  if (!index) return false;
  std::unique_lock lock(mutex_);
  return advance_chain(lock, *index);
}

std::optional<ArchiveSegmentRecord> SegmentDigestCheck::record(std::uint32_t number) const {
  const auto index = index_of(number);
  if (!index) return std::nullopt;
  std::lock_guard lock(mutex_);
  // A record that is fed but not yet verified gives none, the same as an unknown number.
  if (*index >= trusted_) return std::nullopt;
  return entries_[*index].record;
}

bool SegmentDigestCheck::chain_whole() const {
  std::lock_guard lock(mutex_);
  return !broken_ && trusted_ == total_;
}

std::vector<ArchiveSegmentRecord> SegmentDigestCheck::chain_records() const {
  std::vector<ArchiveSegmentRecord> records;
  std::lock_guard lock(mutex_);
  records.reserve(trusted_);
  // Counts down so that the oldest comes first: trusted_ 3 visits positions 2, 1, 0. After a break
  // only the records above it are included.
  for (std::size_t index = trusted_; index-- > 0;) records.push_back(*entries_[index].record);
  return records;
}

// The position must already be accepted in the chain, as read_file needs its record. A given-up
// file returns at once, since its file_step never becomes Done and a wait would not end.
void SegmentDigestCheck::read_or_await_file(std::size_t index) {
  std::unique_lock lock(mutex_);
  if (!entries_[index].check_file) return;
  if (entries_[index].file_step == Step::Waiting) {
    entries_[index].file_step = Step::Working;
    lock.unlock();
    read_file(index);
    return;
  }
  changed_.wait(lock, [&] { return entries_[index].file_step == Step::Done; });
}

void SegmentDigestCheck::settle(std::uint32_t number) {
  const auto index = index_of(number);
  if (!index) return;
  {
    std::unique_lock lock(mutex_);
    if (!advance_chain(lock, *index)) return;
  }
  read_or_await_file(*index);
}

void SegmentDigestCheck::settle_all() {
  // Going position by position settles each file above a break: if the record at position 3 fails,
  // files 0 to 2 have been dealt with before the return.
  for (std::size_t index = 0; index < total_; ++index) {
    {
      std::unique_lock lock(mutex_);
      if (!advance_chain(lock, index)) return;  // broken, or not fed
    }
    read_or_await_file(index);
  }
}

void SegmentDigestCheck::list_names() {
  std::vector<std::string> names;
  // Opened afresh rather than duplicated, because duplicated descriptors share one directory
  // offset. fdopendir takes the descriptor over on success, so it is closed by hand only when that
  // fails.
  const int listing = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
  if (stream == nullptr && listing >= 0) ::close(listing);
  if (stream != nullptr) {
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name(entry->d_name);
      const auto number = parse_archive_segment_name(name);
      // With 4 to 10 kept, segment names 3 and 11 are listed while 4 to 10 are not.
      if ((number && (*number > newest_ || *number < oldest_kept_)) || parse_archive_segment_temporary_name(name) ||
          is_own_set_aside_name(name)) {
        names.emplace_back(name);
      }
    }
    ::closedir(stream);
  }
  {
    std::lock_guard lock(mutex_);
    // Published even when the folder could not be opened, then as an empty list, so that a waiter
    // in settle_listing is released.
    listed_ = std::move(names);
    listing_step_ = Step::Done;
  }
  changed_.notify_all();
}

void SegmentDigestCheck::settle_listing() {
  std::unique_lock lock(mutex_);
  if (listing_step_ == Step::Waiting) {
    listing_step_ = Step::Working;
    lock.unlock();
    list_names();
    return;
  }
  changed_.wait(lock, [&] { return listing_step_ == Step::Done; });
}

bool SegmentDigestCheck::next_step(std::optional<std::size_t>& chain, std::optional<std::size_t>& file) {
  chain.reset();
  file.reset();
  // The chain first (a signature a record), then the files, newest first.
  if (!broken_ && trusted_ < entries_.size() && entries_[trusted_].record_step == Step::Waiting) {
    chain = trusted_;
    return true;
  }
  // A record that a reader is checking is Working, so the thread turns to files meanwhile. The
  // cursor only moves forward, which loses nothing because a step never returns to Waiting; it
  // halts at trusted_ and goes on as more records are accepted.
  while (file_cursor_ < trusted_ &&
         (!entries_[file_cursor_].check_file || entries_[file_cursor_].file_step != Step::Waiting)) {
    ++file_cursor_;
  }
  if (file_cursor_ < trusted_) {
    file = file_cursor_;
    return true;
  }
  return false;
}

void SegmentDigestCheck::run(const std::stop_token& stop) {
  if (list_folder_) {
    hold_point(kDigestThreadPoint, stop);
    if (stop.stop_requested()) return;
    bool mine = false;
    {
      std::lock_guard lock(mutex_);
      // A reader may have claimed the listing in settle_listing before the thread got here.
      mine = listing_step_ == Step::Waiting;
      if (mine) listing_step_ = Step::Working;
    }
    if (mine) list_names();
  }
  for (;;) {
    hold_point(kDigestThreadPoint, stop);
    if (stop.stop_requested()) return;
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> chain;
    std::optional<std::size_t> file;
    // Nothing more can come once the chain is whole or broken and every
    // file of it was taken.
    const auto done = [&] { return (broken_ || trusted_ == total_) && file_cursor_ >= trusted_; };
    // next_step runs first, as it both picks the work and moves the file_cursor_ that done reads.
    // The wait gives false only when a stop is requested and neither holds; with no step picked,
    // everything is taken and the thread ends.
    if (!changed_.wait(lock, stop, [&] { return next_step(chain, file) || done(); })) return;
    if (chain) {
      entries_[*chain].record_step = Step::Working;
      lock.unlock();
      check_record(*chain);
    } else if (file) {
      entries_[*file].file_step = Step::Working;
      lock.unlock();
      read_file(*file);
    } else {
      return;
    }
  }
}

CheckedDigests SegmentDigestCheck::take_known() {
  CheckedDigests known_now;
  std::lock_guard lock(mutex_);
  for (const std::size_t index : newly_known_) {
    known_now.numbers.push_back(number_at(index));
    // Left-out segments appear in numbers without a file fault; chain_break tells why.
    const bool in_chain = !broken_ || index < *broken_;
    if (in_chain && index < entries_.size() && entries_[index].fault) {
      known_now.faults.push_back({*entries_[index].record, *entries_[index].fault});
    }
  }
  newly_known_.clear();
  known_now.spans = std::exchange(new_spans_, {});
  known_now.refused_spans = std::exchange(new_refused_spans_, {});
  known_now.too_open = std::exchange(new_too_open_, {});
  if (chain_break_ && !chain_break_taken_) {
    chain_break_taken_ = true;
    known_now.chain_break = chain_break_;
  }
  if (listed_ && !listed_taken_) {
    // The flag is needed because an optional that was moved from still counts as holding a value,
    // so listed_ alone would hand over the list again.
    listed_taken_ = true;
    known_now.listed = std::move(listed_);
  }
  // Counts what is still unsettled after this call: 7 segments with 5 known leave 2.
  known_now.pending = static_cast<std::uint32_t>(total_ - known_count_);
  // Positions were noted in the order their checks ended, which varies between the thread and the
  // readers; sorting gives ascending numbers.
  std::sort(known_now.numbers.begin(), known_now.numbers.end());
  std::sort(known_now.faults.begin(), known_now.faults.end(),
            [](const SegmentFault& a, const SegmentFault& b) { return a.record.number < b.record.number; });
  std::sort(known_now.spans.begin(), known_now.spans.end(),
            [](const ArchiveSegmentSpan& a, const ArchiveSegmentSpan& b) { return a.number < b.number; });
  std::sort(known_now.refused_spans.begin(), known_now.refused_spans.end());
  return known_now;
}

}  // namespace bw
