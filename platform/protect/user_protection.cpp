/*
 * Encrypts small pieces of data under a key file of the current user and opens them again.
 * Protecting loads the key, creating it when absent, writes a header with key id, nonce and
 * description, and seals the data behind it. Opening checks lengths, magic and key id before it
 * decrypts, and never creates a key. The key file is reached through a descriptor of its checked
 * folder, so reading, creating and linking all act in that same folder.
 */
#include "platform/protect/user_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/util/hex.h"
#include "core/util/sha.h"
#include "core/util/sodium_init.h"
#include "core/util/utf8.h"
#include "platform/files/bound_file.h"
#include "platform/files/directory_creation.h"
#include "platform/files/owner_only.h"
#include "platform/files/unique_fd.h"
#include "platform/user/user_directories.h"

namespace bw {
namespace {

constexpr std::string_view kMagic = "BWP1";
constexpr std::string_view kKeyFileName = "protect.key";
constexpr std::string_view kKeyIdTag = "velmorant:brackenway:protect-key-id:v1:";
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeyIdBytes = 8;
// Magic 4, key id 8, nonce 24 and description length 2 make 38 bytes; the description starts at
// offset 38.
constexpr std::size_t kFixedHeaderBytes = 4 + kKeyIdBytes + kNonceBytes + 2;
constexpr std::size_t kTempNameBytes = 16;
static_assert(kKeyBytes == 32 && kNonceBytes == 24 && kTagBytes == 16);

// Creates every missing directory of the absolute path `dir` with mode 0700,
// then opens the last one without following a link there and checks that
// only this user can use it.
PlatformResult<UniqueFd> open_key_directory(const std::string& dir, bool create) {
  if (dir.empty() || dir.front() != '/' || dir.find('\0') != std::string::npos) {
    return Err{PlatformError::SystemService};
  }
  if (create && !create_missing_directories(dir)) return Err{PlatformError::SystemService};
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Err{PlatformError::SystemService};
  struct stat st {};
  // The checks run on the open descriptor, so they describe the very folder the caller goes on to
  // use, even if its path is renamed meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !owner_only(st)) {
    return Err{PlatformError::SystemService};
  }
  return fd;
}

// Absent is the one outcome that lets load_key make a key. Everything else that fails is Bad, so a
// damaged or wrongly owned key file is reported and not replaced, which would leave older blobs
// without their key.
enum class ReadKey : std::uint8_t { Absent, Bad };

// Reads the key file: a regular file of exactly 32 bytes, owned by this user,
// that nobody else may use.
Result<SecretBytes, ReadKey> read_key_file(int dir_fd) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the regular-file
  // check below then refuses it.
  const UniqueFd fd(::openat(dir_fd, std::string(kKeyFileName).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return Err{errno == ENOENT ? ReadKey::Absent : ReadKey::Bad};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !owner_only(st) ||
      st.st_size != static_cast<off_t>(kKeyBytes)) {
    return Err{ReadKey::Bad};
  }
  SecretBytes key(kKeyBytes + 1);  // one byte more, to see a file that grew
  const auto got = read_full(fd.get(), key);
  if (!got || *got != kKeyBytes) return Err{ReadKey::Bad};
  key.resize(kKeyBytes);
  return key;
}

// Makes the key: a new random key is written to a temporary file, flushed,
// and linked to the final name, which never replaces an existing key. When
// another process or thread linked its key first, that key is the user's.
PlatformResult<SecretBytes> create_key_file(int dir_fd, RandomSource& random) {
  // One draw supplies both the 32 key bytes and 16 bytes for the temporary name, which become 32
  // hex digits. The name part is cut off before the key is written.
  SecretBytes fresh(kKeyBytes + kTempNameBytes);
  if (!random.fill(fresh)) return Err{PlatformError::SystemService};
  const std::string temp_name =
      ".protect.key." + to_lower_hex(std::span(fresh).subspan(kKeyBytes)) + ".tmp";
  fresh.resize(kKeyBytes);

  const UniqueFd temp(::openat(dir_fd, temp_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!temp.valid()) return Err{PlatformError::SystemService};
  // The umask can take bits away from the mode given to openat, so fchmod sets it exactly. The
  // flush must come before the link: otherwise a crash could leave the final name on a file
  // without its key bytes.
  const bool written = ::fchmod(temp.get(), 0600) == 0 && write_all(temp.get(), fresh) &&
                       flush_handle(temp.get());
  int link_errno = 0;
  if (written &&
      ::linkat(dir_fd, temp_name.c_str(), dir_fd, std::string(kKeyFileName).c_str(), 0) != 0) {
    // Saved at once, because the unlinkat that follows may overwrite errno.
    link_errno = errno;
  }
  (void)::unlinkat(dir_fd, temp_name.c_str(), 0);
  if (!written) return Err{PlatformError::SystemService};
  if (link_errno == 0) {
    // Flushing the folder makes the new name itself durable before any blob depends on this key.
    if (::fsync(dir_fd) != 0) return Err{PlatformError::SystemService};
    return fresh;
  }
  if (link_errno != EEXIST) return Err{PlatformError::SystemService};
  // The fresh key is dropped in favour of the linked one, so both racing callers encrypt with the
  // same key.
  auto winner = read_key_file(dir_fd);
  if (!winner) return Err{PlatformError::SystemService};
  return std::move(winner).value();
}

// `random` also serves as permission to create: protect passes its source, unprotect passes null,
// since a newly made key could not open an existing blob.
PlatformResult<SecretBytes> load_key(const std::string& dir, RandomSource* random) {
  BW_TRY(auto held, open_key_directory(dir, random != nullptr));
  auto key = read_key_file(held.get());
  if (key) return std::move(key).value();
  if (key.error() == ReadKey::Absent && random != nullptr)
    return create_key_file(held.get(), *random);
  return Err{PlatformError::SystemService};
}

// The id is stored in clear in each blob, so only 8 bytes of the 32-byte digest are kept. Changing
// the tag or this length would make unprotect refuse the blobs already written.
std::array<std::uint8_t, kKeyIdBytes> key_id_of(const SecretBytes& key) {
  SecretText tagged(kKeyIdTag);
  tagged.append({reinterpret_cast<const char*>(key.data()), key.size()});
  Sha256 digest = sha256(tagged.view());
  std::array<std::uint8_t, kKeyIdBytes> id{};
  std::memcpy(id.data(), digest.data(), id.size());
  secure_wipe(digest.data(), digest.size());
  return id;
}

// Valid UTF-8 without U+0000, at most 256 UTF-16 units.
bool acceptable_description(std::string_view text) {
  // No UTF-16 unit takes more than 3 bytes of UTF-8 (a 4-byte scalar is 2
  // units), so a longer text is refused before it is decoded.
  if (text.size() > 3 * kMaxProtectDescriptionUnits) return false;
  const auto scalars = decode_utf8(text);
  if (!scalars) return false;
  std::size_t units = 0;
  for (const Utf8Scalar& scalar : *scalars) {
    if (scalar.value == 0) return false;
    // A scalar from U+10000 up is a surrogate pair in UTF-16: 128 of them make 256 units and just
    // fit, 129 do not.
    units += scalar.value >= 0x10000 ? 2 : 1;
  }
  return units <= kMaxProtectDescriptionUnits;
}

}  // namespace

UserProtection::UserProtection(std::string key_directory, RandomSource& random)
    : key_directory_(std::move(key_directory)), random_(&random) {}

PlatformResult<std::vector<std::uint8_t>> UserProtection::protect(
    std::span<const std::uint8_t> data, std::string_view description) const {
  if (data.empty() || data.size() > kMaxProtectInputBytes) return Err{PlatformError::InvalidInput};
  if (!acceptable_description(description)) return Err{PlatformError::InvalidInput};
  ensure_sodium();
  BW_TRY(auto key, load_key(key_directory_, random_));

  std::vector<std::uint8_t> blob;
  blob.reserve(kFixedHeaderBytes + description.size() + data.size() + kTagBytes);
  blob.insert(blob.end(), kMagic.begin(), kMagic.end());
  const auto id = key_id_of(key);
  blob.insert(blob.end(), id.begin(), id.end());
  std::array<std::uint8_t, kNonceBytes> nonce{};
  if (!random_->fill(nonce)) return Err{PlatformError::SystemService};
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  // The accepted description has at most 768 bytes, stored as 0x03 0x00, so two bytes are enough.
  blob.push_back(static_cast<std::uint8_t>(description.size() >> 8));
  blob.push_back(static_cast<std::uint8_t>(description.size() & 0xFFU));
  blob.insert(blob.end(), description.begin(), description.end());
  // Everything written so far is the associated data. The blob gets its full size before the call
  // because the ciphertext goes into the same buffer, and a later resize could move it. With a
  // 10-byte description and 100 bytes of data, the header is 48 bytes and the blob 164.
  const std::size_t header = blob.size();
  blob.resize(header + data.size() + kTagBytes);

  unsigned long long sealed = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + header, &sealed, data.data(),
                                                 data.size(), blob.data(), header, nullptr,
                                                 nonce.data(), key.data()) != 0 ||
      sealed != data.size() + kTagBytes) {
    return Err{PlatformError::SystemService};
  }
  // The input limits give at most 38 + 768 + 16384 + 16 = 17206 bytes, which unprotect's own size
  // limit accepts.
  if (blob.empty() || blob.size() > kMaxProtectedBlobBytes)
    return Err{PlatformError::SystemService};
  return blob;
}

PlatformResult<SecretBytes> UserProtection::unprotect(std::span<const std::uint8_t> blob) const {
  if (blob.empty() || blob.size() > kMaxProtectedBlobBytes) return Err{PlatformError::InvalidInput};
  // The length test comes first, since the magic comparison and the description length below read
  // fixed offsets.
  if (blob.size() < kFixedHeaderBytes ||
      !std::equal(kMagic.begin(), kMagic.end(), blob.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return Err{PlatformError::SystemService};
  }
  const std::size_t description_bytes =
      (std::size_t{blob[kFixedHeaderBytes - 2]} << 8) | blob[kFixedHeaderBytes - 1];
  const std::size_t header = kFixedHeaderBytes + description_bytes;
  // The length field is not yet authenticated, so it is held against the real size here; without
  // this the subtraction for clear_bytes could wrap around. The extra 1 refuses empty data: a
  // 10-byte description needs at least 65 bytes.
  if (blob.size() < header + kTagBytes + 1) return Err{PlatformError::SystemService};

  ensure_sodium();
  BW_TRY(auto key, load_key(key_directory_, nullptr));
  const auto id = key_id_of(key);
  // Tells a blob of another key apart before decryption; the id sits right after the 4 magic
  // bytes.
  if (!std::equal(id.begin(), id.end(), blob.begin() + 4)) return Err{PlatformError::SystemService};

  const std::size_t clear_bytes = blob.size() - header - kTagBytes;
  // The blob limit alone would admit up to 32714 clear bytes with an empty description, more than
  // protect ever takes.
  if (clear_bytes > kMaxProtectInputBytes) return Err{PlatformError::SystemService};
  SecretBytes clear(clear_bytes);
  unsigned long long opened = 0;
  // The tag covers header and ciphertext, so a change in either makes this fail and `clear` is not
  // returned. The nonce is read from offset 12.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          clear.data(), &opened, nullptr, blob.data() + header, blob.size() - header, blob.data(),
          header, blob.data() + 4 + kKeyIdBytes, key.data()) != 0 ||
      opened != clear_bytes) {
    return Err{PlatformError::SystemService};
  }
  return clear;
}

PlatformResult<std::string> default_protection_key_directory() {
  auto config = config_directory();
  if (!config) return Err{PlatformError::SystemService};
  std::string base = std::move(config).value();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The trimmed base gets exactly one separator, so "/home/u/.config/" and "/home/u/.config" lead
  // to the same key folder.
  return base + "/" + std::string(kProductDirectoryName);
}

}  // namespace bw
