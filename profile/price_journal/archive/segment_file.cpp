#include "profile/price_journal/archive/segment_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/json/strict_json.h"
#include "core/util/streaming_sha256.h"
#include "platform/files/bound_file.h"
#include "platform/files/rename_no_replace.h"
#include "platform/files/unique_fd.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/packed_segment_rows.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// What a seal signs: its number, the sealed head's stored JSON as a text,
// the previous segment's file digest and the live store's generation.
constexpr SignedField<SegmentSealRow> kSealFields[] = {
    field<&SegmentSealRow::number>("number"),
    field<&SegmentSealRow::sealed_head>("sealed_head"),
    field<&SegmentSealRow::previous_segment_digest>("previous_segment_digest"),
    field<&SegmentSealRow::store_generation>("store_generation"),
};
constexpr SignedRecordKind<SegmentSealRow> kSealKind{"velmorant.brackenway.journal-archive-seal/v1", kSealFields,
                                                     &SegmentSealRow::signature};

constexpr std::string_view kSealCountSql = "SELECT count(*) FROM bw_journal_archive_seal";
constexpr std::string_view kReadSegmentSealSql =
    "SELECT number,sealed_head,previous_segment_digest,store_generation,signature FROM bw_journal_archive_seal";

ProfileStatus verify_seal_signature(const SegmentSealRow& row, const InstallationVerifier& verifier) {
  return kSealKind.verify_signature(row, verifier);
}

ProfileStatus sync_segment_folder(const BoundDirectory& folder) {
  UniqueFd dir(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return profile_io();
  if (::fsync(dir.get()) != 0) return write_failure(errno);
  return Ok<ProfileError>();
}

std::string child_path(const BoundDirectory& folder, const std::string& name) {
  return folder.final_path() + "/" + name;
}

#if defined(BW_FAULT_POINTS)
struct ReadFault {
  std::mutex lock;
  std::string name;
  int error_number = 0;
};
ReadFault& read_fault() {
  static ReadFault fault;
  return fault;
}
// The errno the seam answers for `name` at `open` (EACCES, EPERM) or at
// the first read (any other), 0 when none.
int armed_read_fault(const std::string& name, bool open) {
  ReadFault& fault = read_fault();
  std::lock_guard hold(fault.lock);
  if (fault.name.empty() || !name.ends_with(fault.name)) return 0;
  const bool at_open = fault.error_number == EACCES || fault.error_number == EPERM;
  return at_open == open ? fault.error_number : 0;
}
#else
int armed_read_fault(const std::string&, bool) { return 0; }
#endif

// A compact file holds an image compressed from far less than a reader may
// unpack, so a larger file cannot be one: it is damaged, never read.
constexpr std::uint64_t kMaxCompactFileBytes = kMaxExpandedSegmentBytes;
// A compact file no signed record vouches for (one found under the next
// segment's name, say) is decompressed only as far as its own size can
// account for: a sealed image compresses to far more than a sixty-fourth
// of itself, but a few kilobytes of zeros can declare 512 MiB. An image
// of mostly empty pages (a segment of few rows) compresses further, and
// is let through up to the floor whatever its file's size.
constexpr std::uint64_t kUnvouchedImageRatio = 64;
constexpr std::uint64_t kUnvouchedImageFloor = std::uint64_t{8} << 20;

bool within_unvouched_bound(std::string_view file_bytes) {
  const auto declared = declared_image_bytes(file_bytes);
  if (!declared) return false;
  return *declared <= std::max<std::uint64_t>(kUnvouchedImageFloor, file_bytes.size() * kUnvouchedImageRatio);
}
constexpr std::size_t kDigestPieceBytes = 65536;

// The plain file `name` of the folder, opened for reading. A link, FIFO,
// device, socket or folder under the name holds no segment and is never
// opened for reading (a FIFO would wait for a writer, a link leads out of
// the folder): Corrupt, as for a missing file. So is a name replaced by
// such an entry between the look and the open.
// The size of the plain file `name`, looked at without following a link or
// opening it; Corrupt for anything else.
ProfileResult<std::uint64_t> plain_file_bytes_at(int folder_handle, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder_handle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? profile_corrupt() : profile_io();
  }
  if (!S_ISREG(status.st_mode)) return profile_corrupt();
  return static_cast<std::uint64_t>(status.st_size);
}

ProfileResult<UniqueFd> open_plain_file(int folder_handle, const std::string& name) {
  BW_TRY_STATUS(plain_file_bytes_at(folder_handle, name));
  struct stat status {};
  int raw = -1;
  do {
    raw = ::openat(folder_handle, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (const int refused = armed_read_fault(name, true); refused != 0 && raw >= 0) {
    ::close(raw);
    raw = -1;
    errno = refused;
  }
  if (raw < 0) {
    return errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == ENODEV ? profile_corrupt() : profile_io();
  }
  UniqueFd fd(raw);
  if (::fstat(fd.get(), &status) != 0) return profile_io();
  if (!S_ISREG(status.st_mode)) return profile_corrupt();
  return fd;
}

// The whole plain file, at most `limit` bytes; a larger one is Corrupt.
ProfileResult<std::string> read_all(int fd, std::uint64_t limit) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return profile_io();
  if (!S_ISREG(status.st_mode)) return profile_corrupt();
  if (static_cast<std::uint64_t>(status.st_size) > limit) return profile_corrupt();
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return profile_io();
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

// Streamed in pieces: a set-aside file may be of any size.
ProfileResult<SegmentFileDigest> digest_named_at(int folder_handle, const std::string& name) {
  BW_TRY(auto fd, open_plain_file(folder_handle, name));
  if (armed_read_fault(name, false) != 0) return profile_io();
  std::vector<std::uint8_t> piece(kDigestPieceBytes);
  StreamingSha256 hash;
  std::uint64_t total = 0;
  for (;;) {
    auto got = read_full(fd.get(), piece);
    if (!got) return profile_io();
    if (!hash.update(std::span<const std::uint8_t>(piece.data(), *got))) return profile_io();
    total += *got;
    if (*got < piece.size()) break;
  }
  auto digest = hash.finish_hex();
  if (!digest) return profile_io();
  return SegmentFileDigest{std::move(*digest), total};
}

ProfileResult<SegmentFileDigest> digest_named(const BoundDirectory& folder, const std::string& name) {
  return digest_named_at(folder.handle(), name);
}

// A file that could not be written whole (a full disk) is removed again;
// the failure keeps the errno of the call that failed. Owner-only, as every
// file of the profile: it holds the price history.
ProfileStatus write_new_file(const BoundDirectory& folder, const std::string& name, std::string_view bytes) {
  UniqueFd fd(::openat(folder.handle(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return write_failure(errno);
  int failed = 0;  // the errno of the failed call; -1 for a write of no bytes
  std::size_t done = 0;
  while (failed == 0 && done < bytes.size()) {
    const auto put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) failed = errno;
    else if (put == 0) failed = -1;
    else done += static_cast<std::size_t>(put);
  }
  if (::close(fd.release()) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    (void)::unlinkat(folder.handle(), name.c_str(), 0);
    return write_failure(failed);
  }
  return Ok<ProfileError>();
}

// The segment's connection as it lies: a compact file's packed image
// (`packed` then set), decompressed in memory with no cell unpacked yet, or
// a segment of the earlier form opened read-only.
ProfileResult<SqliteConnection> open_segment_connection(const BoundDirectory& folder, const std::string& name,
                                                        FrameChecksum checksum, bool& packed, CompactForm& form) {
  packed = false;
  {
    // Closed before SQLite opens the file: closing a descriptor drops the
    // connection's POSIX locks on it.
    auto fd = open_plain_file(folder.handle(), name);
    if (!fd) return profile_corrupt();
    if (armed_read_fault(name, false) != 0) return profile_io();
    std::array<char, kSegmentHeaderBytes> header{};
    const auto got = ::pread(fd->get(), header.data(), header.size(), 0);
    if (got < 0) return profile_io();
    if (is_compact_segment(std::string_view(header.data(), static_cast<std::size_t>(got)))) {
      BW_TRY(auto bytes, read_all(fd->get(), kMaxCompactFileBytes));
      if (checksum != FrameChecksum::VouchedByRecord && !within_unvouched_bound(bytes)) return profile_corrupt();
      packed = true;
      form = compact_form(bytes);
      return open_compact_image(bytes, checksum);
    }
  }
  BW_TRY(auto opened, SqliteConnection::open(child_path(folder, name), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW));
  BW_TRY_STATUS(harden_segment_connection(opened));
  return opened;
}

}  // namespace

ProfileResult<SealedSegment> write_archive_segment(BoundDirectory& folder, SqliteConnection& live,
                                                   const SegmentSeal& seal, const Ed25519KeyPair& key,
                                                   const InstallationVerifier& verifier,
                                                   const SegmentSelection* selection) {
  const std::string name = archive_segment_name(seal.number);
  const std::string temporary = archive_segment_temporary_name(seal.number);
  if (name.empty()) return profile_error(ProfileErrorKind::Overflow);
  struct stat existing {};
  if (::fstatat(folder.handle(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return profile_conflict();
  }
  if (::unlinkat(folder.handle(), temporary.c_str(), 0) != 0 && errno != ENOENT) return profile_io();

  BW_TRY(auto head_json, write_journal_head_json(seal.sealed_head));
  SegmentSealRow row{seal.number, std::move(head_json), seal.previous_segment_digest, seal.store_generation, {}};
  BW_TRY_STATUS(kSealKind.sign(row, key, verifier, verify_seal_signature));

  BW_TRY(auto packed, pack_archive_segment(live, row, selection));
  SealedSegment sealed;
  sealed.execution_count = packed.execution_count;
  sealed.journal_entry_count = packed.journal_entry_count;
  sealed.pricing_request_ids = std::move(packed.pricing_request_ids);
  // The file is flushed as a whole before it is renamed into place, and a
  // crash before that leaves only a temporary file to remove.
  BW_TRY_STATUS(write_new_file(folder, temporary, packed.file_bytes));
  fault_point("journal_archive.segment_written");
  {
    UniqueFd fd(::openat(folder.handle(), temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return profile_io();
    if (::fsync(fd.get()) != 0) return write_failure(errno);
  }
  BW_TRY(auto digest, digest_named(folder, temporary));
  sealed.segment_digest = std::move(digest.digest);
  sealed.file_bytes = digest.bytes;
  fault_point("journal_archive.segment_synced");
  if (const int failed = rename_no_replace(folder.handle(), temporary.c_str(), folder.handle(), name.c_str());
      failed != 0) {
    return failed == EEXIST ? profile_conflict() : profile_io();
  }
  fault_point("journal_archive.segment_renamed");
  BW_TRY_STATUS(sync_segment_folder(folder));
  fault_point("journal_archive.folder_synced");
  return sealed;
}

ProfileResult<SegmentFileDigest> digest_archive_segment_file(const BoundDirectory& folder, std::uint32_t number) {
  const std::string name = archive_segment_name(number);
  if (name.empty()) return profile_corrupt();
  return digest_named(folder, name);
}

ProfileResult<SegmentFileDigest> digest_archive_segment_file_at(int folder_handle, std::uint32_t number) {
  const std::string name = archive_segment_name(number);
  if (name.empty()) return profile_corrupt();
  return digest_named_at(folder_handle, name);
}

ProfileResult<OpenedSegmentFile> open_archive_segment_file(const BoundDirectory& folder, std::uint32_t number,
                                                           const InstallationVerifier& verifier, SegmentRowForm form,
                                                           FrameChecksum checksum) {
  const std::string name = archive_segment_name(number);
  if (name.empty()) return profile_corrupt();
  bool packed = false;
  CompactForm compact = CompactForm::Earlier;
  auto opened = open_segment_connection(folder, name, checksum, packed, compact);
  if (!opened) return profile_corrupt();
  OpenedSegmentFile file{std::move(*opened), {}, packed};
  SqliteConnection& db = file.connection;
  // Exactly the four tables, each in our form, or those and the sealed
  // automation tables (a packed image's own were checked as it was opened;
  // its seal table is the same).
  const auto tables = sealed_segment_tables();
  if (!packed && !check_segment_schema(db, tables) && !check_segment_schema(db, sealed_segment_tables_with_automation())) {
    return profile_corrupt();
  }
  {
    auto count = db.statement(kSealCountSql);
    if (!count) return profile_corrupt();
    if (auto row = count->step_row(); !row) return profile_corrupt();
    auto rows = count->count_column(0);
    if (!rows || *rows != 1) return profile_corrupt();
  }
  std::string head_json;
  std::string signature;
  {
    auto use = db.statement(kReadSegmentSealSql);
    if (!use) return profile_corrupt();
    if (auto row = use->step_row(); !row) return profile_corrupt();
    auto sealed_number = use->count_column(0);
    auto head = use->text_column(1);
    auto previous = use->text_column(2);
    auto generation = use->count_column(3);
    auto signed_text = use->text_column(4);
    if (!sealed_number || !head || !previous || !generation || !signed_text) return profile_corrupt();
    if (*sealed_number != number) return profile_corrupt();
    file.seal.number = number;
    file.seal.previous_segment_digest = std::move(*previous);
    file.seal.store_generation = *generation;
    head_json = std::move(*head);
    signature = std::move(*signed_text);
  }
  auto value = parse_strict_json(head_json);
  if (!value) return profile_corrupt();
  auto head = read_journal_head(*value);
  if (!head) return profile_corrupt();
  file.seal.sealed_head = std::move(*head);
  auto rewritten = write_journal_head_json(file.seal.sealed_head);
  if (!rewritten || *rewritten != head_json) return profile_corrupt();
  const SegmentSealRow row{number, std::move(head_json), file.seal.previous_segment_digest,
                           file.seal.store_generation, std::move(signature)};
  if (auto verified = verify_seal_signature(row, verifier); !verified) return profile_corrupt();
  if (auto head_ok = verify_price_journal_head(file.seal.sealed_head, verifier); !head_ok) return profile_corrupt();
  // Only a seal this installation signed has its cells unpacked: a foreign
  // file costs no more than its decompressed image.
  if (packed && form == SegmentRowForm::Expanded) {
    auto expanded = expand_compact_image(db, compact);
    if (!expanded) return profile_corrupt();
    if (auto closed = db.close_checked(); !closed) return profile_corrupt();
    file.connection = std::move(*expanded);
    file.packed = false;
  } else if (packed) {
    BW_TRY_STATUS(add_unpack_function(db, compact));
  }
  return file;
}

ProfileResult<SegmentFileDigest> digest_archive_file_named(const BoundDirectory& folder, const std::string& name) {
  return digest_named(folder, name);
}

ProfileResult<std::uint64_t> archive_file_bytes_named(const BoundDirectory& folder, const std::string& name) {
  return plain_file_bytes_at(folder.handle(), name);
}

#if defined(BW_FAULT_POINTS)
void fail_archive_file_reads(std::string_view name, int error_number) {
  ReadFault& fault = read_fault();
  std::lock_guard hold(fault.lock);
  fault.name = std::string(name);
  fault.error_number = error_number;
}
#endif

}  // namespace bw
