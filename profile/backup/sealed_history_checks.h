#pragma once
// The sealed-history store's note of the copies a backup found whole: for
// each, the SHA-256 of its signed record, the file's identity, size and
// change times as they were then, and when its bytes were last read whole.
// A later backup takes a copy the note vouches for, unchanged since,
// without reading it again, but only for a while: a disk that silently
// damages a file changes none of its times, so a copy is read whole again
// once its last whole read is a week old. The note is only a shortcut: a
// missing, unreadable or malformed one vouches for nothing, and a copy it
// does not vouch for is read whole. A note of an earlier tree (form 1, no
// read times) is read too; its copies are read whole at the next backup.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_directory.h"

namespace bw {

// The note's name in the store: neither a segment's nor a temporary's.
inline constexpr std::string_view kSealedHistoryChecksName = "sealed-history-checks.txt";

// What a file's status says of it; any write to it changes the change time.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t bytes = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp file_stamp_of(const struct stat& status);

struct CheckedCopy {
  std::string name;    // the segment's file name
  std::string sha256;  // its signed record's digest, which the bytes had
  FileStamp stamp;
  std::uint64_t read_unix_ms = 0;  // its last whole read; 0: not known (form 1)
  friend bool operator==(const CheckedCopy&, const CheckedCopy&) = default;
};

// How long a copy's whole read vouches for it.
inline constexpr std::uint64_t kSealedCopyRecheckMs = std::uint64_t{7} * 24 * 60 * 60 * 1000;

// The note's text (always the current form 2), and back (form 1 or 2):
// none unless every line is well formed (a segment's name at most once).
std::string format_sealed_history_checks(const std::vector<CheckedCopy>& copies);
std::optional<std::vector<CheckedCopy>> parse_sealed_history_checks(std::string_view text);

// The note of `store`, without the entries of a file changed in the same
// clock tick as the note was written (a change then would leave the times
// as noted); empty when there is none or it is not a plain, readable,
// well-formed file.
std::vector<CheckedCopy> read_sealed_history_checks(const BoundDirectory& store);

// The note replaced whole (a temporary, flushed, then renamed over it).
// False when it could not be written: the next backup reads the copies.
bool write_sealed_history_checks(const BoundDirectory& store, const std::vector<CheckedCopy>& copies);

// The entry of `checks` that vouches that the file `name`, stamped
// `stamp`, holds what a record of `bytes` and `sha256` names: one read
// whole less than kSealedCopyRecheckMs before `now_unix_ms`. None
// otherwise, and the copy is read whole.
const CheckedCopy* sealed_copy_vouched(const std::vector<CheckedCopy>& checks, std::string_view name,
                                       const FileStamp& stamp, std::uint64_t bytes, std::string_view sha256,
                                       std::uint64_t now_unix_ms);

}  // namespace bw
