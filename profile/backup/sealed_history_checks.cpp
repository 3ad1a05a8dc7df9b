/*
 * Keeps a text note in the store's folder that says which sealed copies were read and found to
 * match their digest, and when. Writing formats the list into a temporary file and renames it into
 * place; reading parses the note strictly and drops entries whose file changed too late for the
 * note to speak for them. sealed_copy_vouched then looks up one copy by name, stamp, size and
 * digest. Any doubt, from an unreadable file to an odd number, ends in no entry or a null pointer,
 * so the copy simply goes unvouched.
 */
#include "profile/backup/sealed_history_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>

#include "platform/files/unique_fd.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

constexpr std::string_view kFirstLine = "sealed-history-checks 2";
// What trees before the read times wrote: the same lines without them.
constexpr std::string_view kFormOneFirstLine = "sealed-history-checks 1";
// Far past any store's note (a line is under 200 bytes); a larger file is
// not read, and vouches for nothing.
constexpr std::size_t kMaxNoteBytes = 16u << 20;
// Lies in the same folder as the note, so the rename stays within one file system and replaces the
// note in one step.
constexpr std::string_view kTemporaryName = "sealed-history-checks.txt.partial";

template <typename Number>
bool parse_number(std::string_view token, Number& out) {
  // One spelling per number: no sign but a minus, no leading zero, no "-0".
  std::string_view digits = token;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  // "0" passes; "007" fails for its length, and "-0" because the token is longer than its digits.
  if (digits.front() == '0' && (digits.size() > 1 || digits.size() != token.size())) return false;
  // An unsigned target refuses "-5" here, since from_chars takes a minus only for signed types. A
  // value too large for the type is an error too, and "12x" fails because the end is not reached.
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
  return error == std::errc{} && end == token.data() + token.size();
}

bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_nanoseconds(std::int64_t ns) { return ns >= 0 && ns < 1'000'000'000; }

// Each space separates, so a doubled one yields an empty token: "a  b" gives three. The loop runs
// one step past the end to push the last token, and an empty line gives one empty token.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      tokens.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return tokens;
}

std::optional<CheckedCopy> parse_line(std::string_view line, bool form_one) {
  const std::vector<std::string_view> t = split(line);
  // Nine fields in the first form, ten with the read time. The count is checked before any index
  // below is used.
  if (t.size() != (form_one ? 9u : 10u)) return std::nullopt;
  CheckedCopy copy;
  copy.name = std::string(t[0]);
  copy.sha256 = std::string(t[1]);
  FileStamp& s = copy.stamp;
  if (!parse_archive_segment_name(copy.name) || !is_digest(copy.sha256) || !parse_number(t[2], s.device) ||
      !parse_number(t[3], s.inode) || !parse_number(t[4], s.bytes) || !parse_number(t[5], s.modified_s) ||
      !parse_number(t[6], s.modified_ns) || !parse_number(t[7], s.changed_s) || !parse_number(t[8], s.changed_ns) ||
      !is_nanoseconds(s.modified_ns) || !is_nanoseconds(s.changed_ns)) {
    return std::nullopt;
  }
  // For the first form the read time keeps the member's default.
  if (!form_one && !parse_number(t[9], copy.read_unix_ms)) return std::nullopt;
  return copy;
}

// Whether `a` is not earlier than `b`, as (seconds, nanoseconds).
bool not_before(std::int64_t a_s, std::int64_t a_ns, std::int64_t b_s, std::int64_t b_ns) {
  return a_s > b_s || (a_s == b_s && a_ns >= b_ns);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    // A write may take only part of the text, so the loop goes on with the rest. Zero bytes
    // written counts as failure, or the loop might never end.
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

// The change time is included because a program can set a file's modification time back to an
// earlier value, while the kernel moves the change time on by itself.
FileStamp file_stamp_of(const struct stat& status) {
  return FileStamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::uint64_t>(status.st_size),  static_cast<std::int64_t>(status.st_mtim.tv_sec),
                   static_cast<std::int64_t>(status.st_mtim.tv_nsec), static_cast<std::int64_t>(status.st_ctim.tv_sec),
                   static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

// The order of the fields must stay that of parse_line. The last line ends with a newline as well,
// which the parser requires.
std::string format_sealed_history_checks(const std::vector<CheckedCopy>& copies) {
  std::string text(kFirstLine);
  text.push_back('\n');
  for (const CheckedCopy& c : copies) {
    const FileStamp& s = c.stamp;
    text += c.name + ' ' + c.sha256 + ' ' + std::to_string(s.device) + ' ' + std::to_string(s.inode) + ' ' +
            std::to_string(s.bytes) + ' ' + std::to_string(s.modified_s) + ' ' + std::to_string(s.modified_ns) + ' ' +
            std::to_string(s.changed_s) + ' ' + std::to_string(s.changed_ns) + ' ' + std::to_string(c.read_unix_ms) +
            '\n';
  }
  return text;
}

// All or nothing: one bad line refuses the whole note. The final newline shows that the last line
// is not cut short. A first line alone is valid and gives an empty list.
std::optional<std::vector<CheckedCopy>> parse_sealed_history_checks(std::string_view text) {
  if (text.size() > kMaxNoteBytes || !text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  std::vector<CheckedCopy> copies;
  std::set<std::string, std::less<>> names;
  bool first = true;
  bool form_one = false;
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (first) {
      form_one = line == kFormOneFirstLine;
      if (line != kFirstLine && !form_one) return std::nullopt;
      first = false;
    } else {
      auto copy = parse_line(line, form_one);
      // A second line for the same name would leave open which one holds, so it refuses the note.
      if (!copy || !names.insert(copy->name).second) return std::nullopt;
      copies.push_back(std::move(*copy));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return copies;
}

std::vector<CheckedCopy> read_sealed_history_checks(const BoundDirectory& store) {
  const std::string name(kSealedHistoryChecksName);
  // O_NONBLOCK keeps the open from waiting if the name is a FIFO, and O_NOFOLLOW refuses a
  // symbolic link. The type and size are then taken from the open descriptor, so they describe the
  // file that is read.
  UniqueFd fd(::openat(store.handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kMaxNoteBytes) {
    return {};
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const auto got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // End of file before the recorded size means that the note shrank while being read; it is then
    // ignored.
    if (got <= 0) return {};
    done += static_cast<std::size_t>(got);
  }
  auto copies = parse_sealed_history_checks(text);
  if (!copies) return {};
  // A copy changed at or after the note's own time may have changed after it was checked. Equal
  // times are dropped too, because two changes within one clock tick look alike: for a note of 100
  // s 0 ns, a copy changed at 100 s 0 ns goes and one at 99 s 999999999 ns stays.
  std::erase_if(*copies, [&](const CheckedCopy& c) {
    return not_before(c.stamp.changed_s, c.stamp.changed_ns, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  });
  return std::move(*copies);
}

bool write_sealed_history_checks(const BoundDirectory& store, const std::vector<CheckedCopy>& copies) {
  const std::string text = format_sealed_history_checks(copies);
  const std::string name(kSealedHistoryChecksName);
  const std::string temporary(kTemporaryName);
  if (text.size() > kMaxNoteBytes) {
    // Too long to read back: no note at all, rather than one vouching for
    // copies as they were some backups ago.
    (void)::unlinkat(store.handle(), name.c_str(), 0);
    return false;
  }
  // A temporary file left by an interrupted write would make the O_EXCL open below fail. Its
  // absence is the normal case.
  if (::unlinkat(store.handle(), temporary.c_str(), 0) != 0 && errno != ENOENT) return false;
  UniqueFd fd(::openat(store.handle(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  // The data is synced before the rename, so the note's name does not come to stand for content
  // that has not reached the disk. If a step fails, the earlier note stays in place.
  if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0 ||
      ::renameat(store.handle(), temporary.c_str(), store.handle(), name.c_str()) != 0) {
    (void)::unlinkat(store.handle(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

// The pointer leads into `checks` and is valid only while that vector is left unchanged.
const CheckedCopy* sealed_copy_vouched(const std::vector<CheckedCopy>& checks, std::string_view name,
                                       const FileStamp& stamp, std::uint64_t bytes, std::string_view sha256,
                                       std::uint64_t now_unix_ms) {
  const auto found = std::find_if(checks.begin(), checks.end(), [&](const CheckedCopy& c) {
    return c.name == name && c.stamp == stamp && c.stamp.bytes == bytes && c.sha256 == sha256;
  });
  if (found == checks.end()) return nullptr;
  // A read time after the clock (set back since) proves no age either.
  if (found->read_unix_ms == 0 || found->read_unix_ms > now_unix_ms ||
      now_unix_ms - found->read_unix_ms >= kSealedCopyRecheckMs) {
    // A read time of 0 counts as unknown. Later times are ruled out before the subtraction, so it
    // cannot wrap. An age of exactly kSealedCopyRecheckMs is already too old; one millisecond less
    // still counts.
    return nullptr;
  }
  return &*found;
}

}  // namespace bw
