/*
 * Reads bound files through the descriptor they already hold and compares content by SHA-256. A
 * digest is taken when the file is bound, and the later check reads the same handle again and
 * compares.
 */
#include "profile/store/files/bound_file_reads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/util/sha.h"

namespace bw {
namespace {

constexpr std::size_t kReadStep = 8192;

std::string digest_of(const SecretBytes& bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

StorageResult<SecretBytes> read_file_up_to_limit(BoundFile& file, std::size_t limit) {
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(file));
  struct stat st {};
  if (::fstat(file.handle(), &st) != 0 || st.st_size < 0) return storage_error(StorageErrorKind::Io);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return storage_error(StorageErrorKind::InvalidRequest);

  SecretBytes bytes;
  std::size_t filled = 0;
  // With a limit of 10000 the reads ask for 8192 and then 1809 bytes. A file of exactly 10000
  // gives 1808, then 0 for the last spare byte, and passes; a grown one fills 10001, makes `want`
  // 0 and is refused below.
  for (;;) {
    // Room for one byte past the limit, so that a file that grew is seen.
    const std::size_t want = std::min(kReadStep, limit + 1 - filled);
    if (want == 0) break;
    bytes.resize(filled + want);
    // The offset is explicit, so a short or interrupted read resumes at `filled`.
    const ssize_t n = ::pread(file.handle(), bytes.data() + filled, want, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return storage_error(StorageErrorKind::Io);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Cuts off the part of the last step that no read filled.
  bytes.resize(filled);
  if (filled > limit) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(file));
  return bytes;
}

StorageResult<DigestedFile> read_file_binding(std::string_view path) {
  BW_TRY_AS(storage_error, auto file, open_file_exclusive_read(path));
  BW_TRY_AS(storage_error, auto bytes, read_bound_file(file, kDigestedFileLimit));
  return DigestedFile{std::move(file), digest_of(bytes)};
}

StorageStatus verify_file_binding_digest(DigestedFile& file) {
  BW_TRY_AS(storage_error, auto bytes, read_bound_file(file.file, kDigestedFileLimit));
  if (digest_of(bytes) != file.sha256) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
  return Ok<StorageError>();
}

}  // namespace bw
