/*
 * Derives an Ed25519 key pair from a seed, signs with it, and ties a copy of it to one session and
 * epoch. Both factories check their input first and return a failure rather than a half-built
 * object, so signing needs no checks of its own.
 */
#include "core/protocol/installation_signer.h"

#include <sodium.h>

#include "core/util/hex.h"
#include "core/util/sha.h"
#include "core/util/sodium_init.h"

namespace bw {

Result<Ed25519KeyPair, Unit> Ed25519KeyPair::from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != crypto_sign_SEEDBYTES) return Err{Unit{}};
  ensure_sodium();
  Ed25519KeyPair pair;
  // The storage must have its full size before libsodium writes the secret key through the raw
  // pointer.
  pair.secret_key_.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(pair.public_key_.data(), pair.secret_key_.data(), seed.data());
  return pair;
}

Ed25519Signature Ed25519KeyPair::sign(std::string_view message) const {
  Ed25519Signature signature{};
  // The null argument declines the length output, as a detached signature has a fixed size of 64
  // bytes.
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key_.data());
  return signature;
}

std::string installation_hash_of(const Ed25519PublicKey& public_key) {
  std::string message = "velmorant:cobalt_windmills:installation:v1:";
  // The size is passed explicitly because raw key bytes may include zeros.
  message.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  return sha256_hex(message);
}

Result<InstallationSigner, BindFailure> bind_installation_signer(
    const Ed25519KeyPair& key, std::string_view session_id, std::uint64_t activation_epoch,
    std::string_view installation_hash) {
  // Checked before any copy of the key exists.
  if (!is_lower_hex(session_id, 32)) return Err{BindFailure::BadIdentifier};
  if (activation_epoch == 0) return Err{BindFailure::ZeroEpoch};
  InstallationSigner signer(key);
  signer.session_id_ = std::string(session_id);
  signer.activation_epoch_ = activation_epoch;
  signer.installation_hash_ = std::string(installation_hash);
  return signer;
}

}  // namespace bw
