#pragma once
// What an open profile keeps of its sealed segments between calls: the
// open's report, the check the open left to a thread of its own, the
// records verified so far, and the segments History opened and verified,
// kept between pages. The opener makes one beside each handle; only the
// calls on segments reach it.
//
// An open whose live head names the chain's tip checks the newest record
// against it and nothing older (archive_open_check.h); the older records
// are fed to the thread a chunk at a time, from the worker's tick or from a
// page that reaches them first, and no record is used before it holds its
// place in the chain. An open without a tip, and a recheck, check the
// whole chain at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_record.h"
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
  // verified at `generation`: the anchored one when the head names its tip,
  // else (and with `whole`) every record now. What is left runs on a thread
  // of its own, or here when no descriptor can be taken for one. A failure
  // leaves the report as it was.
  StorageStatus check(CustomerDatabase& store, const IdentityBinding& identity,
                      const std::optional<JournalHead>& live_head, std::uint64_t generation, bool whole = false);

  // The store the records are read from, set by the handle whenever it is
  // reached (a handle moves, its state does not).
  void bind_store(CustomerDatabase* store) { store_ = store; }

  // The sealed segments History opened and verified, kept between pages;
  // made by the first page that opens one.
  std::shared_ptr<ArchiveSegmentCache>& segment_cache() { return segments_; }
  // What the open found of the sealed segments: the missing or damaged ones
  // (History leaves them out and says so) and the files set aside. Reads
  // every record not read yet and waits for the whole check.
  const ArchiveOpenReport& report();
  // The same as far as the check got, without waiting: the segments not
  // checked yet stay in `digests_pending`, none of them a fault yet.
  const ArchiveOpenReport& report_so_far();
  // Whether History may read segment `number`: its record holds its place
  // in the chain, it is neither faulted nor given up, and its file's digest
  // is known to match. Waits only for that segment (checked here when the
  // thread has not reached it yet).
  bool segment_readable(std::uint32_t number);
  // The newest kept segment numbered below `below` whose record counts what
  // `holds` asks, its record verified in the chain (and every newer one
  // first), neither faulted nor given up; none when no older one is. `tip`
  // is the number of segments the live head names now.
  ProfileResult<std::optional<ArchiveSegmentRecord>> older_segment(std::uint32_t below, ArchiveRecordHolds holds,
                                                                   std::uint32_t tip);

  // Every kept record, oldest first (those sealed since the open up to
  // `tip` included), once each is verified in the chain: at once after a
  // whole check, else when the check has reached the oldest (the files may
  // still be checked); null before, or when the chain broke.
  ProfileResult<const std::vector<ArchiveSegmentRecord>*> verified_kept(std::uint32_t tip);
  // How far the owner's removals reach.
  std::uint32_t removed_through() const { return removed_through_; }

  // Whether the check wants its next records read, or entries of the folder
  // tidied, through the store: the worker's tick does both (under the
  // profile's admission) with continue_with_store.
  bool wants_store() const;
  ProfileStatus continue_with_store();
  // Whether the check found a fault, or finished, or the report changed
  // otherwise, since the last call.
  bool settle_digest_check();
  // The whole check run again, after the owner restored or set aside a
  // segment, against the document verified now: the running check is
  // stopped and the kept segments dropped first. On success the report says
  // what the folder holds now, and counts as changed.
  StorageStatus recheck(CustomerDatabase& store, const IdentityBinding& identity,
                        const std::optional<JournalHead>& live_head, std::uint64_t generation);
  // Segments 1..`through` were removed: once the check is done, the report
  // says nothing more of them (a fault of one would offer a restore of
  // history that is gone).
  void forget_removed(std::uint32_t through);

 private:
  StorageStatus check_whole(CustomerDatabase& store, const IdentityBinding& identity,
                            const std::optional<JournalHead>& live_head, std::uint64_t generation,
                            SegmentDigests digests);
  // Joins what the check knows now to the report (all of it, once `wait`
  // read every record and made every check known).
  void take_digest_check(bool wait);
  // The next chunk of records for the thread, through the bound store.
  ProfileStatus feed_next();
  ProfileStatus feed_down_to(std::uint32_t number);
  // The records sealed since the open, up to `tip`, each verified and
  // following the one before.
  ProfileStatus extend_above(std::uint32_t tip);
  // What the thread's listing found in the folder, dealt with as the open
  // deals with it.
  ProfileStatus tidy_listed();
  // The files the check found others may read, made the owner's alone.
  void narrow_modes();

  CustomerDatabase* store_ = nullptr;
  std::optional<InstallationVerifier> verifier_;
  std::shared_ptr<ArchiveSegmentCache> segments_;
  ArchiveOpenReport report_;
  std::unique_ptr<SegmentDigestCheck> digest_check_;
  // Records are looked up in the anchored check until its chain is whole,
  // then in `kept_`.
  bool anchored_ = false;
  bool finished_ = false;         // the end of the check was reported
  std::uint32_t anchor_top_ = 0;  // the anchored open's newest record
  std::uint32_t removed_through_ = 0;
  std::vector<ArchiveSegmentRecord> kept_;   // every kept record verified, oldest first
  std::vector<ArchiveSegmentRecord> above_;  // anchored: sealed since the open, oldest first
  std::optional<std::vector<std::string>> to_tidy_;
  std::vector<std::uint32_t> to_narrow_;  // files others may read
  bool unseen_ = false;
};

}  // namespace bw
