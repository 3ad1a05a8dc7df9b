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

UniqueFd own_folder(const BoundDirectory& folder) { return UniqueFd(::fcntl(folder.handle(), F_DUPFD_CLOEXEC, 0)); }

template <class Entries, class Test>
std::size_t leading(const Entries& entries, const Test& test) {
  std::size_t n = 0;
  while (n < entries.size() && test(entries[n])) ++n;
  return n;
}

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

}  // namespace

std::unique_ptr<SegmentDigestCheck> SegmentDigestCheck::start(const BoundDirectory& folder,
                                                              std::vector<ArchiveSegmentRecord> records) {
  UniqueFd own = own_folder(folder);
  if (!own) return nullptr;
  std::sort(records.begin(), records.end(),
            [](const ArchiveSegmentRecord& a, const ArchiveSegmentRecord& b) { return a.number > b.number; });
  std::vector<std::uint32_t> numbers;
  std::vector<Entry> entries;
  for (ArchiveSegmentRecord& record : records) {
    numbers.push_back(record.number);
    Entry entry;
    entry.record = std::move(record);
    entry.fed = true;
    entry.record_step = Step::Done;
    entries.push_back(std::move(entry));
  }
  return std::unique_ptr<SegmentDigestCheck>(
      new SegmentDigestCheck(std::move(own), std::move(numbers), std::move(entries), std::nullopt, false));
}

std::unique_ptr<SegmentDigestCheck> SegmentDigestCheck::start_anchored(const BoundDirectory& folder,
                                                                       AnchoredSegments anchored) {
  UniqueFd own = own_folder(folder);
  const std::uint32_t newest = anchored.newest.number;
  if (!own || newest == 0 || anchored.oldest_kept == 0 || anchored.oldest_kept > newest) return nullptr;
  std::vector<std::uint32_t> numbers;
  std::vector<Entry> entries(newest - anchored.oldest_kept + 1);
  for (std::uint32_t n = newest; n >= anchored.oldest_kept; --n) numbers.push_back(n);
  for (const std::uint32_t n : anchored.given_up) {
    if (n >= anchored.oldest_kept && n <= newest) entries[newest - n].check_file = false;
  }
  // The newest is the open's: verified against the signed tip.
  entries.front().record = std::move(anchored.newest);
  entries.front().fed = true;
  entries.front().record_step = Step::Done;
  auto check = std::unique_ptr<SegmentDigestCheck>(new SegmentDigestCheck(
      std::move(own), std::move(numbers), std::move(entries), std::move(anchored.verifier), anchored.list_folder));
  return check;
}

SegmentDigestCheck::SegmentDigestCheck(UniqueFd folder, std::vector<std::uint32_t> numbers, std::vector<Entry> entries,
                                       std::optional<InstallationVerifier> verifier, bool list_folder)
    : folder_(std::move(folder)),
      numbers_(std::move(numbers)),
      verifier_(std::move(verifier)),
      list_folder_(list_folder),
      entries_(std::move(entries)),
      fed_(leading(entries_, [](const Entry& e) { return e.fed; })),
      trusted_(leading(entries_, [](const Entry& e) { return e.record_step == Step::Done; })),
      listing_step_(list_folder_ ? Step::Waiting : Step::Done),
      thread_([this](const std::stop_token& stop) { run(stop); }) {
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < trusted_; ++index) mark_if_known(index);
}

SegmentDigestCheck::~SegmentDigestCheck() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::size_t> SegmentDigestCheck::index_of(std::uint32_t number) const {
  const auto found = std::lower_bound(numbers_.begin(), numbers_.end(), number,
                                      [](std::uint32_t a, std::uint32_t b) { return a > b; });
  if (found == numbers_.end() || *found != number) return std::nullopt;
  return static_cast<std::size_t>(found - numbers_.begin());
}

void SegmentDigestCheck::mark_if_known(std::size_t index) {
  Entry& entry = entries_[index];
  if (entry.marked) return;
  const bool left_out = broken_ && index >= *broken_;
  if (!left_out && (entry.record_step != Step::Done || (entry.check_file && entry.file_step != Step::Done))) return;
  entry.marked = true;
  newly_known_.push_back(index);
  ++known_count_;
}

void SegmentDigestCheck::feed(std::vector<FedSegment> below) {
  {
    std::lock_guard lock(mutex_);
    for (FedSegment& segment : below) {
      if (fed_ >= entries_.size() || numbers_[fed_] != segment.number) break;
      Entry& entry = entries_[fed_];
      entry.record = std::move(segment.record);
      entry.unreadable = segment.unreadable;
      entry.span = std::move(segment.span);
      entry.span_unreadable = segment.span_unreadable;
      entry.fed = true;
      ++fed_;
    }
  }
  changed_.notify_all();
}

std::uint32_t SegmentDigestCheck::next_to_feed() const {
  std::lock_guard lock(mutex_);
  if (!verifier_ || broken_ || fed_ >= entries_.size()) return 0;
  return numbers_[fed_];
}

bool SegmentDigestCheck::wants_rows() const {
  std::lock_guard lock(mutex_);
  if (!verifier_ || broken_ || fed_ >= entries_.size()) return false;
  return fed_ - std::min(fed_, trusted_) < kFedAhead;
}

std::uint32_t SegmentDigestCheck::lowest_fed() const {
  std::lock_guard lock(mutex_);
  if (fed_ == 0) return numbers_.empty() ? 0 : numbers_.front() + 1;
  return numbers_[fed_ - 1];
}

std::optional<std::uint32_t> SegmentDigestCheck::fed_below(std::uint32_t below, std::uint32_t oldest,
                                                           ArchiveRecordHolds what) const {
  std::lock_guard lock(mutex_);
  // The first entry numbered below `below`: positions run newest first.
  const auto first = std::upper_bound(numbers_.begin(), numbers_.end(), below,
                                      [](std::uint32_t value, std::uint32_t n) { return n < value; });
  for (auto index = static_cast<std::size_t>(first - numbers_.begin()); index < fed_; ++index) {
    if (numbers_[index] < oldest) break;
    const Entry& entry = entries_[index];
    if (!entry.record || holds(*entry.record, what)) return numbers_[index];
  }
  return std::nullopt;
}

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
  if (!record) {
    failed = unreadable ? RecordFaultKind::Unreadable : RecordFaultKind::Missing;
  } else if (!verify_archive_record(*record, *verifier_) || record->number != numbers_[index] || !newer ||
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
    if (failed) {
      broken_ = index;
      const auto older = static_cast<std::uint32_t>(entries_.size() - index - 1);
      chain_break_ = RecordChainBreak{numbers_[index], *failed, older};
      for (std::size_t left = index; left < entries_.size(); ++left) mark_if_known(left);
    } else {
      trusted_ = index + 1;
      if (span_refused) {
        new_refused_spans_.push_back(numbers_[index]);
      } else if (span) {
        new_spans_.push_back(std::move(*span));
      }
      entry.span.reset();
      mark_if_known(index);
    }
  }
  changed_.notify_all();
}

void SegmentDigestCheck::read_file(std::size_t index) {
  ArchiveSegmentRecord record;
  {
    std::lock_guard lock(mutex_);
    record = *entries_[index].record;
  }
  // The size first: a file of another size, or anything but a plain file,
  // is never read.
  std::optional<SegmentFaultKind> fault = check_kept_size_at(folder_.get(), record);
  if (!fault) {
    auto digest = check_segment_digest(folder_.get(), record);
    fault = digest ? *digest : std::optional{SegmentFaultKind::Unreadable};
  }
  {
    std::lock_guard lock(mutex_);
    entries_[index].fault = fault;
    entries_[index].file_step = Step::Done;
    mark_if_known(index);
  }
  changed_.notify_all();
}

bool SegmentDigestCheck::advance_chain(std::unique_lock<std::mutex>& lock, std::size_t through) {
  for (;;) {
    if (broken_ && *broken_ <= through) return false;
    if (trusted_ > through) return true;
    const std::size_t next = trusted_;
    Entry& entry = entries_[next];
    if (!entry.fed) return false;
    if (entry.record_step == Step::Working) {
      changed_.wait(lock, [&] { return entry.record_step == Step::Done; });
      continue;
    }
    entry.record_step = Step::Working;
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
  if (*index >= trusted_) return std::nullopt;
  return entries_[*index].record;
}

bool SegmentDigestCheck::chain_whole() const {
  std::lock_guard lock(mutex_);
  return !broken_ && trusted_ == entries_.size();
}

std::vector<ArchiveSegmentRecord> SegmentDigestCheck::chain_records() const {
  std::vector<ArchiveSegmentRecord> records;
  std::lock_guard lock(mutex_);
  records.reserve(trusted_);
  for (std::size_t index = trusted_; index-- > 0;) records.push_back(*entries_[index].record);
  return records;
}

void SegmentDigestCheck::read_or_await_file(std::size_t index) {
  std::unique_lock lock(mutex_);
  Entry& entry = entries_[index];
  if (!entry.check_file) return;
  if (entry.file_step == Step::Waiting) {
    entry.file_step = Step::Working;
    lock.unlock();
    read_file(index);
    return;
  }
  changed_.wait(lock, [&] { return entry.file_step == Step::Done; });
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
  for (const std::uint32_t number : numbers_) settle(number);
}

void SegmentDigestCheck::list_names() {
  std::vector<std::string> names;
  const int listing = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
  if (stream == nullptr && listing >= 0) ::close(listing);
  const std::uint32_t newest = numbers_.front();
  const std::uint32_t oldest_kept = numbers_.back();
  if (stream != nullptr) {
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name(entry->d_name);
      const auto number = parse_archive_segment_name(name);
      if ((number && (*number > newest || *number < oldest_kept)) || parse_archive_segment_temporary_name(name) ||
          is_own_set_aside_name(name)) {
        names.emplace_back(name);
      }
    }
    ::closedir(stream);
  }
  {
    std::lock_guard lock(mutex_);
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
  if (!broken_ && trusted_ < entries_.size() && entries_[trusted_].fed &&
      entries_[trusted_].record_step == Step::Waiting) {
    chain = trusted_;
    return true;
  }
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
    const auto done = [&] { return (broken_ || trusted_ == entries_.size()) && file_cursor_ >= trusted_; };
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
    known_now.numbers.push_back(numbers_[index]);
    const Entry& entry = entries_[index];
    const bool in_chain = !broken_ || index < *broken_;
    if (in_chain && entry.fault) known_now.faults.push_back({*entry.record, *entry.fault});
  }
  newly_known_.clear();
  known_now.spans = std::exchange(new_spans_, {});
  known_now.refused_spans = std::exchange(new_refused_spans_, {});
  if (chain_break_ && !chain_break_taken_) {
    chain_break_taken_ = true;
    known_now.chain_break = chain_break_;
  }
  if (listed_ && !listed_taken_) {
    listed_taken_ = true;
    known_now.listed = std::move(listed_);
  }
  known_now.pending = static_cast<std::uint32_t>(entries_.size() - known_count_);
  std::sort(known_now.numbers.begin(), known_now.numbers.end());
  std::sort(known_now.faults.begin(), known_now.faults.end(),
            [](const SegmentFault& a, const SegmentFault& b) { return a.record.number < b.record.number; });
  std::sort(known_now.spans.begin(), known_now.spans.end(),
            [](const ArchiveSegmentSpan& a, const ArchiveSegmentSpan& b) { return a.number < b.number; });
  std::sort(known_now.refused_spans.begin(), known_now.refused_spans.end());
  return known_now;
}

}  // namespace bw
