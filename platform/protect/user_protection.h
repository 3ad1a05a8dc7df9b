#pragma once
// Data protection for the current user: the Linux stand-in for the Windows
// user data-protection service. A blob can be opened only with the user's own
// protection key, a random 32-byte key kept in a 0600 file in a 0700
// directory of the user's configuration folder (never in a data folder, so a
// copied data folder does not carry its key). Another user, who has another
// key, cannot open the blob; neither can anyone once a byte of it changed.
//
// Blob layout (every byte before the ciphertext is authenticated as
// associated data):
//   "BWP1"                        format and version
//   key id (8 bytes)              first bytes of a tagged SHA-256 of the key
//   nonce (24 bytes)              random, XChaCha20-Poly1305
//   description length (u16 BE)   then the description as UTF-8
//   ciphertext and 16-byte tag    XChaCha20-Poly1305 (IETF) from libsodium

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/random.h"
#include "core/util/secret_bytes.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::size_t kMaxProtectInputBytes = 16384;
inline constexpr std::size_t kMaxProtectedBlobBytes = 32768;
inline constexpr std::size_t kMaxProtectDescriptionUnits = 256;  // UTF-16 units

class UserProtection {
 public:
  // `key_directory` holds the key file `protect.key`; it and any missing
  // parents are created 0700 on first protection. `random` supplies the key
  // and the nonces. Both must outlive this object.
  UserProtection(std::string key_directory, RandomSource& random);

  const std::string& key_directory() const { return key_directory_; }

  // Protects 1 to 16384 bytes; `description` is at most 256 UTF-16 units of
  // valid UTF-8 without U+0000 (else InvalidInput, before any key or random
  // use). Creates the key on first use. Key-file, random or encryption
  // failures give SystemService.
  PlatformResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data,
                                                    std::string_view description) const;

  // Opens a blob of 1 to 32768 bytes (else InvalidInput). A damaged blob, a
  // blob protected with another key, a missing or unacceptable key file and a
  // clear text outside 1 to 16384 bytes give SystemService. The description
  // is neither returned nor compared.
  PlatformResult<SecretBytes> unprotect(std::span<const std::uint8_t> blob) const;

 private:
  std::string key_directory_;
  RandomSource* random_;
};

// The production key directory: $XDG_CONFIG_HOME/velmorant-brackenway when
// XDG_CONFIG_HOME is an absolute path, else ~/.config/velmorant-brackenway
// (HOME, else the password database). SystemService when neither is known.
PlatformResult<std::string> default_protection_key_directory();

}  // namespace bw
