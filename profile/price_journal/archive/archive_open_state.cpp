/*
 * Holds what an opened profile knows of its sealed segments while the rest of their check goes on
 * in a SegmentDigestCheck. check starts it, either from the newest record alone (anchored_) or
 * after a whole check, and take_digest_check moves its findings into report_. While anchored_ is
 * set, the older records live in the digest check and newer ones in above_; once the chain is
 * verified, all of them move to kept_. An anchored check gets its rows from this side, newest
 * first, through feed_next. Work on the folder waits in to_tidy_ and to_narrow_ until
 * continue_with_store or report does it, and unseen_ remembers that the report has news for
 * settle_digest_check.
 */
#include "profile/price_journal/archive/archive_open_state.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "profile/price_journal/archive/archive_segment_cache.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/archive_span_record.h"
#include "profile/price_journal/archive/removed_segment_files.h"
#include "profile/price_journal/archive/segment_digest_check.h"
#include "profile/price_journal/archive/segment_leftovers.h"

namespace bw {
namespace {

// One read of the records table a tick: about a millisecond of the
// worker's time, some tens of the thread's.
constexpr std::uint32_t kFeedChunk = 1'024;

// Any other value of `holds` accepts every record, even one whose two counts are zero.
bool holds_what(const ArchiveSegmentRecord& record, ArchiveRecordHolds holds) {
  if (holds == ArchiveRecordHolds::Executions) return record.execution_count != 0;
  if (holds == ArchiveRecordHolds::PricingRows) return record.pricing_row_count != 0;
  return true;
}

// Keeps the list ordered by number whatever order the batches come in: 9 merged with 7 and 8 gives
// 7, 8, 9. Equal numbers are not folded into one.
void merge_spans(std::vector<ArchiveSegmentSpan>& into, std::vector<ArchiveSegmentSpan> more) {
  if (more.empty()) return;
  std::move(more.begin(), more.end(), std::back_inserter(into));
  std::sort(into.begin(), into.end(),
            [](const ArchiveSegmentSpan& a, const ArchiveSegmentSpan& b) { return a.number < b.number; });
}

}  // namespace

ArchiveOpenState::ArchiveOpenState() = default;
ArchiveOpenState::~ArchiveOpenState() = default;

// Chooses between the short anchored check and the whole one. The members are assigned only after
// the steps that can refuse or fail, so an error leaves the state as it was before the call.
StorageStatus ArchiveOpenState::check(CustomerDatabase& store, const IdentityBinding& identity,
                                      const std::optional<JournalHead>& live_head, std::uint64_t generation,
                                      bool whole) {
  auto verifier = load_installation_verifier(identity);
  if (!verifier) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  if (whole) return check_whole(store, identity, live_head, generation, SegmentDigests::Later);
  BW_TRY(auto anchor, check_archive_anchor_at_open(store, identity, live_head, generation));
  // The live head names no tip to anchor to, so every record has to be checked now; the digests
  // can still wait.
  if (!anchor) return check_whole(store, identity, live_head, generation, SegmentDigests::Later);
  std::vector<std::uint32_t> given_up;
  for (const ArchiveSegmentRecord& record : anchor->given_up) given_up.push_back(record.number);
  AnchoredSegments start{anchor->newest, anchor->removed_through + 1, std::move(given_up), *verifier, true};
  auto started = SegmentDigestCheck::start_anchored(store.directory(), std::move(start));
  // No descriptor for a thread of its own: all of it here.
  if (!started) return check_whole(store, identity, live_head, generation, SegmentDigests::Now);
  digest_check_ = std::move(started);
  verifier_ = std::move(*verifier);
  report_ = ArchiveOpenReport{};
  report_.given_up = std::move(anchor->given_up);
  report_.leftovers_deleted = anchor->leftovers_deleted;
  if (anchor->newest_span) report_.spans.push_back(std::move(*anchor->newest_span));
  if (anchor->newest_span_refused) report_.refused_spans.push_back(anchor->newest.number);
  // Every number from the oldest kept one to the newest, with those given up among them: with 2
  // removed and 6 the newest, that is 3, 4, 5 and 6. The ascending order matters, as
  // segment_readable searches the list by halves.
  for (std::uint32_t n = anchor->removed_through + 1; n <= anchor->newest.number; ++n) {
    report_.digests_pending.push_back(n);
  }
  anchored_ = true;
  finished_ = false;
  anchor_top_ = anchor->newest.number;
  removed_through_ = anchor->removed_through;
  // Stays empty while anchored_ is set; verified_kept answers null for that time instead of
  // showing this empty list.
  kept_.clear();
  above_.clear();
  to_tidy_.reset();
  to_narrow_.clear();
  return Ok<StorageError>();
}

// Checks all records at once, so kept_ is complete on return and anchored_ is off. Only digests
// may be left, for a SegmentDigestCheck or, when none can be started, for the loop at the end.
StorageStatus ArchiveOpenState::check_whole(CustomerDatabase& store, const IdentityBinding& identity,
                                            const std::optional<JournalHead>& live_head, std::uint64_t generation,
                                            SegmentDigests digests) {
  BW_TRY(auto whole, check_archive_segments_at_open(store, identity, live_head, digests, generation));
  auto verifier = load_installation_verifier(identity);
  if (!verifier) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  verifier_ = std::move(*verifier);
  report_ = std::move(whole.report);
  kept_ = std::move(whole.kept);
  removed_through_ = whole.removed_through;
  anchored_ = false;
  finished_ = false;
  anchor_top_ = kept_.empty() ? 0 : kept_.back().number;
  above_.clear();
  to_tidy_.reset();
  to_narrow_.clear();
  digest_check_.reset();
  // Nothing is left to compare, and without a digest_check_ take_digest_check returns at once.
  if (whole.digests_pending.empty()) return Ok<StorageError>();
  digest_check_ = SegmentDigestCheck::start(store.directory(), whole.digests_pending);
  if (digest_check_) return Ok<StorageError>();
  // No descriptor for a thread of its own: checked here instead.
  std::vector<SegmentFault> found;
  std::vector<std::uint32_t> checked;
  for (const ArchiveSegmentRecord& record : whole.digests_pending) {
    checked.push_back(record.number);
    // A file that cannot be read is Unreadable, as the thread reports it.
    auto fault = check_segment_digest(store.directory().handle(), record);
    if (!fault) {
      found.push_back({record, SegmentFaultKind::Unreadable});
    } else if (*fault) {
      found.push_back({record, **fault});
    }
  }
  // Every segment looked at leaves the pending ones, the faulted included, so a segment is never
  // pending and faulted at once.
  settle_checked_digests(report_, std::move(checked), std::move(found));
  return Ok<StorageError>();
}

// Hands the digest check one chunk of stored rows, going down from the newest number it still
// lacks and never below the oldest kept segment. Without a check or a store it does nothing and
// still returns Ok, so callers that loop must watch next_to_feed for progress.
ProfileStatus ArchiveOpenState::feed_next() {
  if (!digest_check_ || store_ == nullptr) return Ok<ProfileError>();
  const std::uint32_t through = digest_check_->next_to_feed();
  const std::uint32_t oldest = removed_through_ + 1;
  // Nothing left, or only segments removed since the open.
  if (through == 0 || through < oldest) return Ok<ProfileError>();
  // At most kFeedChunk numbers, both ends included: through 5000 with oldest 1 gives 3977 to 5000,
  // and through 500 with oldest 3 gives 3 to 500. The test above guarantees that `through -
  // oldest` does not wrap below zero.
  const std::uint32_t from = through - std::min(through - oldest, kFeedChunk - 1);
  SqliteConnection& live = store_->connection();
  BW_TRY(auto rows, read_stored_archive_rows(live, from, through));
  BW_TRY(auto spans, read_stored_archive_spans(live, from, through));
  // Two levels of absence: a number not in the map has no row, while a number with an empty value
  // has a row that could not be read. The loop below passes that difference on in `unreadable`.
  std::map<std::uint32_t, std::optional<ArchiveSegmentRecord>> by_number;
  for (auto& [number, record] : rows) by_number.emplace(number, std::move(record));
  std::map<std::uint32_t, std::optional<ArchiveSegmentSpan>> span_of;
  for (auto& [number, span] : spans) span_of.emplace(number, std::move(span));
  std::vector<FedSegment> fed;
  for (std::uint32_t n = through; n >= from; --n) {
    FedSegment segment;
    segment.number = n;
    if (const auto found = by_number.find(n); found != by_number.end()) {
      segment.unreadable = !found->second;
      segment.record = std::move(found->second);
    }
    if (const auto found = span_of.find(n); found != span_of.end()) {
      segment.span_unreadable = !found->second;
      segment.span = std::move(found->second);
    }
    fed.push_back(std::move(segment));
    if (n == from) break;
  }
  digest_check_->feed(std::move(fed));
  return Ok<ProfileError>();
}

// Feeds chunk after chunk until the row of `number` has been given, or nothing is left to feed.
ProfileStatus ArchiveOpenState::feed_down_to(std::uint32_t number) {
  if (!digest_check_) return Ok<ProfileError>();
  for (;;) {
    const std::uint32_t next = digest_check_->next_to_feed();
    if (next == 0 || next < number) return Ok<ProfileError>();
    BW_TRY_STATUS(feed_next());
    // A round that did not move the mark would repeat forever, as it would with no store set, so
    // it ends as an error.
    if (digest_check_->next_to_feed() == next) return profile_error(ProfileErrorKind::Database);
  }
}

// Moves into report_ what the digest check has found. Without `wait` it takes only what is known
// by now; with it, all rows are fed and both the digests and the folder's listing are settled
// first.
void ArchiveOpenState::take_digest_check(bool wait) {
  if (!digest_check_) return;
  if (wait) {
    // Every record first: the thread can only check what it was given.
    while (digest_check_->next_to_feed() != 0) {
      const std::uint32_t next = digest_check_->next_to_feed();
      // Stops on a failed read or a round without progress, which would otherwise loop without
      // end.
      if (!feed_next() || digest_check_->next_to_feed() == next) break;
    }
    digest_check_->settle_all();
    digest_check_->settle_listing();
  }
  CheckedDigests known = digest_check_->take_known();
  if (known.chain_break) {
    report_.chain_break = known.chain_break;
    unseen_ = true;
  }
  if (!known.refused_spans.empty()) {
    report_.refused_spans.insert(report_.refused_spans.end(), known.refused_spans.begin(), known.refused_spans.end());
    std::sort(report_.refused_spans.begin(), report_.refused_spans.end());
    unseen_ = true;
  }
  merge_spans(report_.spans, std::move(known.spans));
  if (known.listed) to_tidy_ = std::move(*known.listed);
  to_narrow_.insert(to_narrow_.end(), known.too_open.begin(), known.too_open.end());
  // Asked before the faults are moved away in the next statement.
  if (!known.faults.empty()) unseen_ = true;
  settle_checked_digests(report_, std::move(known.numbers), std::move(known.faults));
  if (anchored_ && digest_check_->chain_whole()) {
    // Every record holds its place: they are kept here from now on (and a
    // removal may be offered).
    kept_ = digest_check_->chain_records();
    // The numbers in above_ lie past anchor_top_, so appending them keeps kept_ ascending.
    // extend_above takes its last element as the newest, and older_segment searches it from the
    // back.
    std::move(above_.begin(), above_.end(), std::back_inserter(kept_));
    above_.clear();
    anchored_ = false;
    unseen_ = true;
  }
  // A check kept for a broken chain comes through here on every later call; finished_ keeps it
  // from setting unseen_ again each time.
  if (known.pending != 0 || finished_) return;
  finished_ = true;
  unseen_ = true;
  // A chain that broke keeps the check for its records.
  if (!anchored_) digest_check_.reset();
}

// Reads the records sealed since the newest one known, up to `tip`, each verified and linked to
// the one before it. With 6 known and a tip of 8 it reads 7, then 8; should 8 fail, 7 stays and
// the next call begins at 8.
ProfileStatus ArchiveOpenState::extend_above(std::uint32_t tip) {
  std::vector<ArchiveSegmentRecord>& into = anchored_ ? above_ : kept_;
  // What the first one follows: the newest record verified, or none when
  // there was none.
  std::optional<ArchiveSegmentRecord> below;
  if (!into.empty()) {
    below = into.back();
  } else if (anchored_ && digest_check_) {
    below = digest_check_->record(anchor_top_);
  }
  const std::uint32_t top = below ? below->number : 0;
  if (tip <= top || store_ == nullptr || !verifier_) return Ok<ProfileError>();
  // Without the anchor's own record there is nothing to link to, and `top` would be 0, so the loop
  // would start at segment 1.
  if (anchored_ && !below) return profile_corrupt();
  for (std::uint32_t n = top + 1; n <= tip; ++n) {
    BW_TRY(auto record, read_verified_archive_record(store_->connection(), n, *verifier_));
    // With no record below, only segment 1 following an empty journal is accepted.
    const bool follows = below ? archive_records_linked(*below, record)
                               : record.number == 1 && record.previous_segment_digest == kEmptyJournalTail;
    if (!follows) return profile_corrupt();
    // Copied before the next line moves the record into the list.
    below = record;
    into.push_back(std::move(record));
  }
  return Ok<ProfileError>();
}

// A null pointer means the chain is not fully verified yet, which is not an error. The list
// pointed to is this object's own, and later calls may add to it, shrink it or replace it.
ProfileResult<const std::vector<ArchiveSegmentRecord>*> ArchiveOpenState::verified_kept(std::uint32_t tip) {
  take_digest_check(false);
  if (anchored_) return static_cast<const std::vector<ArchiveSegmentRecord>*>(nullptr);
  BW_TRY_STATUS(extend_above(tip));
  return &kept_;
}

// Finds the newest segment under `below` that holds what is asked for and is not left out of
// History. While anchored it looks first at those sealed since the open, then at the fed records,
// then at the stored rows not fed yet. An empty result means there is no older one.
ProfileResult<std::optional<ArchiveSegmentRecord>> ArchiveOpenState::older_segment(std::uint32_t below,
                                                                                   ArchiveRecordHolds holds,
                                                                                   std::uint32_t tip) {
  using Found = std::optional<ArchiveSegmentRecord>;
  take_digest_check(false);
  BW_TRY_STATUS(extend_above(tip));
  // Captures by reference, so it follows `below` as the search lowers it.
  const auto wanted = [&](const ArchiveSegmentRecord& record) {
    return record.number < below && record.number > removed_through_ && holds_what(record, holds) &&
           !report_.faulted(record.number);
  };
  // Sealed since the open: this handle's own rotations verified them.
  if (anchored_) {
    if (const auto found = std::find_if(above_.rbegin(), above_.rend(), wanted); found != above_.rend()) {
      return Found(*found);
    }
    // The newer ones are done with, so the search goes on from the anchor: with `below` at 20 and
    // an anchor of 12 it becomes 13, and 12 is the first number considered.
    below = std::min(below, anchor_top_ + 1);
  }
  const std::uint32_t oldest = removed_through_ + 1;
  // Each turn either returns or lowers `below` to a candidate that turned out faulted, so the
  // search comes to an end.
  for (;;) {
    // Once every record is verified (the check may get there meanwhile)
    // they are all kept here.
    if (!anchored_) {
      const auto found = std::find_if(kept_.rbegin(), kept_.rend(), wanted);
      return found == kept_.rend() ? Found() : Found(*found);
    }
    std::optional<std::uint32_t> candidate = digest_check_->fed_below(below, oldest, holds);
    if (!candidate) {
      // The rows not fed yet: skipped by their stored counts (they hold
      // nothing this page shows), the one found fed and verified first.
      const std::uint32_t low = digest_check_->lowest_fed();
      if (low <= oldest) return Found();
      if (store_ == nullptr) return profile_error(ProfileErrorKind::Database);
      BW_TRY(auto stored,
             find_stored_archive_row_below(store_->connection(), std::min(below, low), removed_through_, holds));
      if (!stored) return Found();
      BW_TRY_STATUS(feed_down_to(*stored));
      // The stored counts only choose the candidate; what is returned is the record the digest
      // check settles below.
      candidate = stored;
    }
    // A break of the chain at or above it leaves it out, and every older one.
    if (!digest_check_->settle_record(*candidate)) return Found();
    // Fetched before take_digest_check, which may drop digest_check_ when everything is done.
    Found record = digest_check_->record(*candidate);
    take_digest_check(false);
    if (!report_.faulted(*candidate)) return record;
    below = *candidate;
  }
}

// Settles the one segment asked for ahead of the others if it is still pending, then answers from
// the report. A segment no longer pending costs only the lookup.
bool ArchiveOpenState::segment_readable(std::uint32_t number) {
  if (digest_check_ && std::binary_search(report_.digests_pending.begin(), report_.digests_pending.end(), number)) {
    // While anchored, the segment's row may not have been given to the check yet.
    if (anchored_) (void)feed_down_to(number);
    digest_check_->settle(number);
    take_digest_check(false);
  }
  return !report_.faulted(number);
}

// True exactly when continue_with_store has one of its three jobs to do; the two must be changed
// together.
bool ArchiveOpenState::wants_store() const {
  return to_tidy_.has_value() || !to_narrow_.empty() || (digest_check_ && digest_check_->wants_rows());
}

// Does one portion of the waiting work: a single chunk of rows, then the modes, then the listing.
// If the feeding fails, the other two stay queued for the next call.
ProfileStatus ArchiveOpenState::continue_with_store() {
  if (digest_check_ && digest_check_->wants_rows()) BW_TRY_STATUS(feed_next());
  narrow_modes();
  if (to_tidy_) return tidy_listed();
  return Ok<ProfileError>();
}

void ArchiveOpenState::narrow_modes() {
  if (store_ == nullptr) return;
  // Here, beside this thread's own readers only: a segment opened meanwhile
  // sees the change and opens again.
  for (const std::uint32_t number : std::exchange(to_narrow_, {})) {
    narrow_segment_mode(store_->directory().handle(), number);
  }
}

ProfileStatus ArchiveOpenState::tidy_listed() {
  if (!to_tidy_ || store_ == nullptr || !verifier_) return Ok<ProfileError>();
  std::vector<std::string> names = std::move(*to_tidy_);
  // Moving the names out leaves the optional set, so without this reset wants_store would stay
  // true. It also means that a failure below does not run the same listing again.
  to_tidy_.reset();
  const BoundDirectory& folder = store_->directory();
  SqliteConnection& live = store_->connection();
  bool set_asides = false;
  bool removed = false;
  std::vector<std::string> others;
  for (std::string& name : names) {
    if (is_own_set_aside_name(name)) {
      // Names already set aside are not classified again; they only call for the list of set-aside
      // entries to be made anew.
      set_asides = true;
      continue;
    }
    const auto number = parse_archive_segment_name(name);
    // A file under a removed segment's number, noted here for the deletion further down.
    if (number && *number <= removed_through_) removed = true;
    others.push_back(std::move(name));
  }
  // Judged against the records as they stand now: a rotation since the
  // listing may have recorded a name it found.
  BW_TRY(auto segments, newest_archive_record_number(live));
  const ArchiveRecordLookup removed_record = [&](std::uint32_t number) {
    return read_verified_archive_record(live, number, *verifier_);
  };
  BW_TRY(auto found, classify_unrecorded_names(folder, std::move(others), ArchiveTip{segments, {}}, removed_through_,
                                               removed_record, std::nullopt, *verifier_));
  // A temporary file is the rotation's own; a file sealed beyond the
  // records is left where it is (the customer.sqlite3 that records it may
  // be put back); anything else is set aside, never deleted.
  BW_TRY(auto deleted, clear_unrecorded_files(folder, found));
  report_.leftovers_deleted += deleted;
  // A Foreign file was set aside by the call just above, so the list is needed even when the
  // folder held no such entry before.
  set_asides = set_asides || std::any_of(found.begin(), found.end(), [](const UnrecordedFile& file) {
                 return file.kind == UnrecordedKind::Foreign;
               });
  // A removal committed before its files were deleted: they go now.
  if (removed) BW_TRY_STATUS(delete_removed_segment_files(folder, removed_through_));
  if (set_asides) {
    // What each entry set aside holds, matched against every record (the
    // one it matches verified before it is named).
    BW_TRY(auto rows, read_stored_archive_rows(live, 1, segments));
    std::vector<ArchiveSegmentRecord> records;
    for (auto& [number, record] : rows) {
      // Rows that cannot be read are skipped, so an entry holding such a segment is listed as
      // matching none.
      if (record) records.push_back(std::move(*record));
    }
    BW_TRY(auto listed, list_set_aside_segment_files(folder, records));
    for (SetAsideSegmentFile& file : listed) {
      if (file.holds_segment && !read_verified_archive_record(live, *file.holds_segment, *verifier_)) {
        // Only the match is dropped; the entry itself stays in the list.
        file.holds_segment.reset();
      }
    }
    report_.set_aside = std::move(listed);
  }
  unseen_ = true;
  return Ok<ProfileError>();
}

// Tells whether the report has news since the last call, and clears the mark, so a change is
// announced once.
bool ArchiveOpenState::settle_digest_check() {
  take_digest_check(false);
  return std::exchange(unseen_, false);
}

// Starts over with the whole check, never the anchored one. The old digest check goes first, so
// none of its findings can reach the new report.
StorageStatus ArchiveOpenState::recheck(CustomerDatabase& store, const IdentityBinding& identity,
                                        const std::optional<JournalHead>& live_head, std::uint64_t generation) {
  digest_check_.reset();
  segments_.reset();
  BW_TRY_STATUS(check(store, identity, live_head, generation, true));
  unseen_ = true;
  return Ok<StorageError>();
}

void ArchiveOpenState::forget_removed(std::uint32_t through) {
  // The whole check is awaited first: a finding that came in later for a removed segment would put
  // it back in the report.
  take_digest_check(true);
  forget_removed_segments(report_, through);
  // Never moves down, even for a `through` below what was already removed.
  removed_through_ = std::max(removed_through_, through);
  std::erase_if(kept_, [&](const ArchiveSegmentRecord& r) { return r.number <= through; });
  std::erase_if(above_, [&](const ArchiveSegmentRecord& r) { return r.number <= through; });
  unseen_ = true;
}

// Does not wait, so segments may still be listed as pending.
const ArchiveOpenReport& ArchiveOpenState::report_so_far() {
  take_digest_check(false);
  return report_;
}

// Waits until the check is done, then also does the work queued for the folder, so the call can
// take long. A failure to tidy is not passed on, and the report is returned as it stands.
const ArchiveOpenReport& ArchiveOpenState::report() {
  take_digest_check(true);
  narrow_modes();
  if (to_tidy_) (void)tidy_listed();
  return report_;
}

}  // namespace bw
