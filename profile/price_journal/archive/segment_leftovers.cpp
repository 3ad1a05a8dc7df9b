/*
 * Finds files in the archive folder that the segment records do not account for, sorts them into
 * kinds, and deletes, renames or leaves them by kind. Both finders gather names and pass them to
 * classify_unrecorded_names, which only reads; the functions that change the folder take its
 * result as their input. So judging comes first, and a kind is as current as the moment its file
 * was looked at. No state is kept between calls except the folder itself, and the folder is
 * flushed after the renames and deletions made here.
 */
#include "profile/price_journal/archive/segment_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/rename_no_replace.h"
#include "platform/files/unique_fd.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// Shared by set_aside_file, which gives out the numbers, and is_own_set_aside_name, which
// recognises them. The latter reads at most four digits, so a limit above 9999 needs that check
// widened too.
constexpr unsigned kMaxSetAsideAttempts = 1000;

// An unlink or rename changes the directory, so it is the directory that has to be flushed for the
// change to last through a crash. Opening "." relative to the handle gives a descriptor of its
// own, which UniqueFd closes.
ProfileStatus sync_leftovers_folder(const BoundDirectory& folder) {
  UniqueFd dir(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return profile_io();
  return Ok<ProfileError>();
}

// The seal of segment `number` names exactly `live_head`, and it continues
// the recorded chain: the rotation that wrote it started from this head. A
// rotation that carried open executions seals the head of the sealed part
// alone; its seal is known by the store generation it was made at, which
// only that rotation's commit moves on from, and by the live head's
// registration and archive tip that the sealed part keeps.
UnrecordedKind classify_sealed(const BoundDirectory& folder, std::uint32_t number, const ArchiveTip& top,
                               const std::optional<JournalHead>& live_head, const InstallationVerifier& verifier,
                               std::optional<std::uint64_t> store_generation) {
  // Only the seal is judged: no cell is unpacked.
  auto file = open_archive_segment_file(folder, number, verifier, SegmentRowForm::Packed);
  // A file that does not open under the verifier proves nothing about its origin, so it becomes
  // Foreign and is kept under another name instead of deleted.
  if (!file) return UnrecordedKind::Foreign;
  // Only the segment right after the records can be this rotation's leftover: with top.segments 4
  // that is number 5, and its seal must also chain to the digest of segment 4. Number 6, or a call
  // without a live head, falls through to Later.
  if (number == top.segments + 1 && live_head && file->seal.previous_segment_digest == top.last_segment_digest) {
    const JournalHead& sealed_head = file->seal.sealed_head;
    // Heads are compared through their written JSON. If either cannot be written, this test does
    // not hold and the generation test below decides.
    auto sealed = write_journal_head_json(sealed_head);
    auto live = write_journal_head_json(*live_head);
    if (sealed && live && *sealed == *live) return UnrecordedKind::OwnLeftover;
    if (store_generation && file->seal.store_generation == *store_generation &&
        sealed_head.archive == live_head->archive && sealed_head.generation <= *store_generation &&
        same_nonce_store_binding(sealed_head.registration, live_head->registration)) {
      return UnrecordedKind::OwnLeftover;
    }
  }
  // The seal verified, but nothing ties it to the live head, so the file may hold history the
  // records lack. It must not be reported as a leftover, because leftovers are deleted.
  return UnrecordedKind::Later;
}

}  // namespace

ProfileResult<std::vector<std::string>> list_folder_names(const BoundDirectory& folder) {
  // closedir closes the descriptor given to fdopendir, so the listing gets its own; the caller's
  // folder handle stays open and its read position is untouched.
  const int listing = ::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return profile_io();
  DIR* stream = ::fdopendir(listing);
  // When fdopendir fails, the descriptor still belongs to this function and has to be closed here.
  if (stream == nullptr) {
    ::close(listing);
    return profile_io();
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Taken before closedir, which may change errno. A listing cut short by an error is refused,
  // since a missing name would look like a missing file.
  const bool failed = errno != 0;
  ::closedir(stream);
  if (failed) return profile_io();
  return names;
}

namespace {

ArchiveTip top_of(const std::vector<ArchiveSegmentRecord>& records) {
  // With no records the tip is zero segments and the empty-journal tail, so segment 1 can be
  // matched as the next one by the same test as later segments.
  if (records.empty()) return ArchiveTip{0, std::string(kEmptyJournalTail)};
  return ArchiveTip{records.size(), records.back().segment_digest};
}

}  // namespace

ProfileResult<std::vector<UnrecordedFile>> classify_unrecorded_names(
    const BoundDirectory& folder, std::vector<std::string> names, const ArchiveTip& top, std::uint32_t removed_through,
    const ArchiveRecordLookup& removed_record, const std::optional<JournalHead>& live_head,
    const InstallationVerifier& verifier, std::optional<std::uint64_t> store_generation) {
  std::vector<UnrecordedFile> found;
  for (std::string& name : names) {
    if (auto number = parse_archive_segment_temporary_name(name)) {
      // Only a plain file is what a seal writes; anything else under the
      // name is set aside.
      struct stat status {};
      // The entry itself is examined, not what a symbolic link points to, so a link under a
      // temporary name becomes Foreign and is never taken for a Partial file. A look that fails
      // for a reason other than absence gives Foreign too.
      const int looked = ::fstatat(folder.handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
      if (looked != 0 && errno == ENOENT) continue;  // gone meanwhile
      const bool plain = looked == 0 && S_ISREG(status.st_mode);
      found.push_back({std::move(name), plain ? UnrecordedKind::Partial : UnrecordedKind::Foreign, *number});
      continue;
    }
    auto number = parse_archive_segment_name(name);
    if (!number) continue;
    // With top.segments 5 and removed_through 2, numbers from 6 up are judged by their seal, 1 and
    // 2 are compared with their removal record, and 3 to 5 are recorded segments that are not
    // reported at all.
    if (*number > top.segments) {
      const UnrecordedKind kind = classify_sealed(folder, *number, top, live_head, verifier, store_generation);
      found.push_back({std::move(name), kind, *number});
    } else if (*number <= removed_through) {
      // The removed segment's own file is the removal's to delete; another
      // file under its name is kept (one of another size is not read), and
      // so is one that cannot be looked at or read: it is not known to be
      // the removed one.
      BW_TRY(auto removed, removed_record(*number));
      auto bytes = archive_file_bytes_named(folder, name);
      bool own = bytes && *bytes == removed.file_bytes;
      if (own) {
        auto digest = digest_archive_segment_file(folder, *number);
        own = digest && digest->digest == removed.segment_digest;
      }
      // The removed segment's own file is left out of the result, so callers acting on the list
      // neither rename nor delete it.
      if (!own) found.push_back({std::move(name), UnrecordedKind::Foreign, *number});
    }
  }
  return found;
}

ProfileResult<std::vector<UnrecordedFile>> find_unrecorded_segment_files(
    const BoundDirectory& folder, const std::vector<ArchiveSegmentRecord>& records, std::uint32_t removed_through,
    const std::optional<JournalHead>& live_head, const InstallationVerifier& verifier,
    std::optional<std::uint64_t> store_generation) {
  BW_TRY(auto names, list_folder_names(folder));
  const ArchiveRecordLookup removed_record = [&](std::uint32_t number) -> ProfileResult<ArchiveSegmentRecord> {
    // Records are looked up by position: number 3 is at index 2. The check keeps 0 from wrapping
    // round and a number past the end from reading outside the vector.
    if (number == 0 || number > records.size()) return profile_corrupt();
    return records[number - 1];
  };
  return classify_unrecorded_names(folder, std::move(names), top_of(records), removed_through, removed_record,
                                   live_head, verifier, store_generation);
}

ProfileResult<std::vector<UnrecordedFile>> find_next_segment_leftovers(const BoundDirectory& folder,
                                                                       const ArchiveTip& top,
                                                                       const std::optional<JournalHead>& live_head,
                                                                       const InstallationVerifier& verifier,
                                                                       std::optional<std::uint64_t> store_generation) {
  // With top.segments 4 only the two names of segment 5 are looked up, so the folder is not
  // listed.
  const auto next = static_cast<std::uint32_t>(top.segments + 1);
  std::vector<std::string> names;
  for (std::string name : {archive_segment_temporary_name(next), archive_segment_name(next)}) {
    struct stat status {};
    if (name.empty()) continue;
    if (::fstatat(folder.handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      names.push_back(std::move(name));
    } else if (errno != ENOENT) {
      // A failed look is not the same as an absent file: going on would report no leftover where
      // one may exist.
      return profile_io();
    }
  }
  // Both names carry a number above the tip and removed_through is 0, so the classification has no
  // removed segment to ask about; the lookup is there to fill the parameter.
  const ArchiveRecordLookup none = [](std::uint32_t) -> ProfileResult<ArchiveSegmentRecord> {
    return profile_corrupt();
  };
  return classify_unrecorded_names(folder, std::move(names), top, 0, none, live_head, verifier, store_generation);
}

ProfileStatus delete_own_rotation_leftovers(const BoundDirectory& folder, const std::vector<UnrecordedFile>& files) {
  bool deleted = false;
  for (const UnrecordedFile& file : files) {
    if (file.kind != UnrecordedKind::Partial && file.kind != UnrecordedKind::OwnLeftover) continue;
    if (::unlinkat(folder.handle(), file.name.c_str(), 0) != 0) {
      // A file already gone is the wanted result, so it is passed over and does not by itself
      // cause a flush.
      if (errno == ENOENT) continue;
      return profile_io();
    }
    deleted = true;
    fault_point("journal_archive.open_leftover_deleted");
  }
  // One flush covers all the deletions of the loop.
  if (deleted) return sync_leftovers_folder(folder);
  return Ok<ProfileError>();
}

ProfileResult<std::uint32_t> clear_unrecorded_files(const BoundDirectory& folder,
                                                    const std::vector<UnrecordedFile>& files) {
  // Counted from the kinds, not from the unlinks, so a file that vanished after it was classified
  // is still in the answer.
  std::uint32_t deleted = 0;
  for (const UnrecordedFile& file : files) {
    if (file.kind == UnrecordedKind::Partial || file.kind == UnrecordedKind::OwnLeftover) ++deleted;
  }
  // Deletions come first; if one fails, nothing has been renamed yet and the Foreign files keep
  // their names.
  BW_TRY_STATUS(delete_own_rotation_leftovers(folder, files));
  for (const UnrecordedFile& file : files) {
    if (file.kind != UnrecordedKind::Foreign) continue;
    BW_TRY_STATUS(set_aside_file(folder, file.name));
  }
  return deleted;
}

bool is_own_set_aside_name(std::string_view name) {
  if (!name.starts_with(kSetAsidePrefix)) return false;
  std::string_view rest = name.substr(kSetAsidePrefix.size());
  const auto named = [](std::string_view text) {
    return parse_archive_segment_name(text) || parse_archive_segment_temporary_name(text);
  };
  // The unnumbered form is tried before a dot is searched for, so a dot within the segment's own
  // name is not taken for the start of a number.
  if (named(rest)) return true;
  // The number a taken name was given: 2 to kMaxSetAsideAttempts, no leading zero.
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view digits = rest.substr(dot + 1);
  // Four digits keep the value at 9999 or less, so the arithmetic below cannot overflow.
  // std::to_string writes no leading zero, so a name with one did not come from set_aside_file.
  if (digits.empty() || digits.size() > 4 || digits.front() == '0') return false;
  unsigned attempt = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    attempt = attempt * 10 + static_cast<unsigned>(c - '0');
  }
  // ".12" gives 1, then 1 * 10 + 2 = 12, and is accepted. ".1" is not, because the first attempt
  // adds no number, and ".1001" passes the digit count but exceeds the limit.
  return attempt >= 2 && attempt <= kMaxSetAsideAttempts && named(rest.substr(0, dot));
}

ProfileResult<std::string> set_aside_file(const BoundDirectory& folder, const std::string& name) {
  const std::string base = std::string(kSetAsidePrefix) + name;
  for (unsigned attempt = 1; attempt <= kMaxSetAsideAttempts; ++attempt) {
    const std::string target = attempt == 1 ? base : base + "." + std::to_string(attempt);
    // Testing for the target and renaming are one step, so a file set aside earlier is not
    // overwritten. Only EEXIST leads to the next number; another error would not be cured by a new
    // name.
    const int failed = rename_no_replace(folder.handle(), name.c_str(), folder.handle(), target.c_str());
    if (failed == 0) {
      fault_point("journal_archive.open_file_set_aside");
      BW_TRY_STATUS(sync_leftovers_folder(folder));
      return target;
    }
    if (failed != EEXIST) return profile_io();
  }
  // Every numbered name is taken; the file still has its original name.
  return profile_conflict();
}

ProfileStatus remove_own_rotation_leftovers(const BoundDirectory& folder, const ArchiveTip& top,
                                            const JournalHead& live_head, const InstallationVerifier& verifier,
                                            std::optional<std::uint64_t> store_generation) {
  // A Later or Foreign file under the next segment's names is found here too, but it stays in
  // place and does not make this call fail.
  BW_TRY(auto files, find_next_segment_leftovers(folder, top, live_head, verifier, store_generation));
  return delete_own_rotation_leftovers(folder, files);
}

}  // namespace bw
