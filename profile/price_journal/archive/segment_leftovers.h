#pragma once
// The files beside customer.sqlite3 that no kept record accounts for, and
// what becomes of them. Only what this installation's own rotation provably
// left is deleted: a temporary file, or a segment whose seal names exactly
// the live head (the rotation sealed it and never committed). A segment this
// installation sealed that the records do not know means customer.sqlite3 is
// older than its history, which refuses the open. Anything else is set
// aside under another name, never deleted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"

namespace bw {

inline constexpr std::string_view kSetAsidePrefix = "set-aside-";

enum class UnrecordedKind : std::uint8_t {
  Partial,      // a temporary file of an unfinished seal: deleted
  OwnLeftover,  // sealed from the live head, never committed: deleted
  Later,        // sealed by this installation after what the records hold: refuses
  Foreign,      // anything else under a segment's name: set aside
};

struct UnrecordedFile {
  std::string name;
  UnrecordedKind kind = UnrecordedKind::Foreign;
  std::uint32_t number = 0;  // the number its name gives
};

// The names of the folder's entries (no "." or "..").
ProfileResult<std::vector<std::string>> list_folder_names(const BoundDirectory& folder);

// Every temporary file, every segment file numbered above the records and
// every file of a removed segment that is not the removed one (`records`
// are all records, removed ones included; 1..`removed_through` were
// removed), each classified against the live head (and, when given, the
// store's generation, by which a rotation that carried open executions
// knows its own seal).
ProfileResult<std::vector<UnrecordedFile>> find_unrecorded_segment_files(
    const BoundDirectory& folder, const std::vector<ArchiveSegmentRecord>& records, std::uint32_t removed_through,
    const std::optional<JournalHead>& live_head, const InstallationVerifier& verifier,
    std::optional<std::uint64_t> store_generation = std::nullopt);

// The same for the given entry names alone (others are passed over),
// against records 1..`top.segments` whose newest has `top`'s file digest;
// `removed_record` gives each removed segment's record.
ProfileResult<std::vector<UnrecordedFile>> classify_unrecorded_names(
    const BoundDirectory& folder, std::vector<std::string> names, const ArchiveTip& top, std::uint32_t removed_through,
    const ArchiveRecordLookup& removed_record, const std::optional<JournalHead>& live_head,
    const InstallationVerifier& verifier, std::optional<std::uint64_t> store_generation = std::nullopt);

// The two names the next rotation would write (the next segment's and its
// temporary file's), classified as above when an entry has one: the only
// place a rotation of this installation leaves anything behind.
ProfileResult<std::vector<UnrecordedFile>> find_next_segment_leftovers(
    const BoundDirectory& folder, const ArchiveTip& top, const std::optional<JournalHead>& live_head,
    const InstallationVerifier& verifier, std::optional<std::uint64_t> store_generation = std::nullopt);

// Deletes the Partial and OwnLeftover files of `files` and flushes the
// folder after a deletion.
ProfileStatus delete_own_rotation_leftovers(const BoundDirectory& folder, const std::vector<UnrecordedFile>& files);

// What the open does with `files` once it has judged them all: the
// rotation's own leftovers deleted (their count is answered), anything
// Foreign set aside, a Later file left where it is.
ProfileResult<std::uint32_t> clear_unrecorded_files(const BoundDirectory& folder,
                                                    const std::vector<UnrecordedFile>& files);

// Renames `name` to "set-aside-" and the name (a number added when taken),
// flushes the folder and returns the new name.
ProfileResult<std::string> set_aside_file(const BoundDirectory& folder, const std::string& name);

// Whether `name` is one set_aside_file gives a segment's or a temporary
// file's name: "set-aside-", that name, then ".2" to ".1000" when taken.
// Anything else the owner named "set-aside-..." is the owner's.
bool is_own_set_aside_name(std::string_view name);

// What a rotation clears before it seals segment `top.segments` + 1: the
// leftovers of its own earlier attempts under that segment's names, and
// nothing else.
ProfileStatus remove_own_rotation_leftovers(const BoundDirectory& folder, const ArchiveTip& top,
                                            const JournalHead& live_head, const InstallationVerifier& verifier,
                                            std::optional<std::uint64_t> store_generation = std::nullopt);

}  // namespace bw
