/*
 * Creates new files whose content is flushed before success is reported, and computes the SHA-256
 * and byte count of existing ones. The two operations share no state and report each failure as
 * Io, whatever its cause. Neither follows a link in the path's last component.
 */
#include "profile/safety_copy/durable_files.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/util/hex.h"
#include "platform/files/bound_file.h"

namespace bw {
namespace {

constexpr std::size_t kHashBlockBytes = 65'536;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

ProfileStatus write_new_file_durably(std::string_view path, std::span<const std::uint8_t> bytes) {
  // Created with O_EXCL and without following a link, then flushed with its
  // folder, so the new name itself is durable before any byte is written.
  auto file = create_new_file_no_follow(path);
  if (!file) return profile_error(ProfileErrorKind::Io);
  if (!bytes.empty() && !write_all(file->handle(), bytes)) return profile_error(ProfileErrorKind::Io);
  if (!flush_handle(file->handle())) return profile_error(ProfileErrorKind::Io);
  return Ok<ProfileError>();
}

// Digest and byte count come from one pass over one descriptor, so they describe the same bytes
// even if the path is renamed meanwhile.
ProfileResult<FileDigest> hash_file_sha256(std::string_view path) {
  const std::string text(path);
  int raw = -1;
  // A signal can interrupt open; only EINTR is retried, any other error ends in Io.
  do {
    raw = ::open(text.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return profile_error(ProfileErrorKind::Io);
  const UniqueFd fd(raw);

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return profile_error(ProfileErrorKind::Io);
  }
  std::vector<std::uint8_t> block(kHashBlockBytes);
  FileDigest digest;
  for (;;) {
    auto read = read_full(fd.get(), block);
    if (!read) return profile_error(ProfileErrorKind::Io);
    if (*read == 0) break;
    // Only the filled part counts: 70,000 bytes read in full blocks are 65,536 and then 4,464, and
    // the rest of the block still holds old bytes.
    if (EVP_DigestUpdate(context.get(), block.data(), *read) != 1) return profile_error(ProfileErrorKind::Io);
    digest.bytes += *read;
  }
  std::array<std::uint8_t, 32> value{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), value.data(), &length) != 1 || length != value.size()) {
    return profile_error(ProfileErrorKind::Io);
  }
  digest.sha256 = to_lower_hex(value);
  return digest;
}

}  // namespace bw
