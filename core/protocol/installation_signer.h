#pragma once
// The installation's signing context: its Ed25519 key pair bound to the
// session identifier and activation epoch that its signed requests carry.
// The secret key lives only in wiping storage.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/util/result.h"
#include "core/util/secret_bytes.h"

namespace bw {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// An Ed25519 key pair: the 32-byte seed-derived secret key in libsodium's
// 64-byte form (seed followed by public key) and the public key.
class Ed25519KeyPair {
 public:
  // Derives the key pair from a 32-byte RFC 8032 seed; nothing for another size.
  static Result<Ed25519KeyPair, Unit> from_seed(std::span<const std::uint8_t> seed);

  const Ed25519PublicKey& public_key() const { return public_key_; }
  // RFC 8032 Ed25519, deterministic.
  Ed25519Signature sign(std::string_view message) const;

 private:
  Ed25519KeyPair() = default;
  SecretBytes secret_key_;  // 64 bytes
  Ed25519PublicKey public_key_{};
};

enum class BindFailure : std::uint8_t { BadIdentifier = 1, ZeroEpoch = 2 };

class InstallationSigner {
 public:
  const Ed25519KeyPair& key() const { return key_; }
  const Ed25519PublicKey& public_key() const { return key_.public_key(); }
  // The 32 lowercase hex identifier this signer is bound to: the session id
  // that its requests and the pricing binding carry.
  const std::string& session_id() const { return session_id_; }
  std::uint64_t activation_epoch() const { return activation_epoch_; }
  const std::string& installation_hash() const { return installation_hash_; }

  Ed25519Signature sign(std::string_view message) const { return key_.sign(message); }

 private:
  friend Result<InstallationSigner, BindFailure> bind_installation_signer(
      const Ed25519KeyPair& key, std::string_view session_id, std::uint64_t activation_epoch,
      std::string_view installation_hash);
  explicit InstallationSigner(Ed25519KeyPair key) : key_(std::move(key)) {}

  Ed25519KeyPair key_;
  std::string session_id_;
  std::uint64_t activation_epoch_ = 0;
  std::string installation_hash_;
};

// The installation hash that signed records carry as `installation_id`:
// lowercase hex SHA-256 of the tag "velmorant:cobalt_windmills:installation:v1:"
// immediately followed by the 32 public-key bytes.
std::string installation_hash_of(const Ed25519PublicKey& public_key);

// A new signer holding a copy of `key`, bound to `session_id` (32 lowercase
// hex) and a non-zero epoch. The caller's key is never touched: on failure
// only the copy made here is wiped, so rebinding the live signer's key to a
// bad record cannot destroy it.
Result<InstallationSigner, BindFailure> bind_installation_signer(
    const Ed25519KeyPair& key, std::string_view session_id, std::uint64_t activation_epoch,
    std::string_view installation_hash = {});

}  // namespace bw
