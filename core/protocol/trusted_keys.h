#pragma once
// The trusted key set: the maker's service's verifying keys by signing key
// identifier. The key itself is deployment configuration handed in by the
// caller; none is built into the core.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/protocol/installation_signer.h"

namespace bw {

// The identifier under which the service's current key is known.
inline constexpr std::string_view kServiceSigningKeyId = "brackenway-ed25519-v1";

// Read-only once built; lookups by exact byte equality of the identifier.
class TrustedKeySet {
 public:
  using Map = std::map<std::string, Ed25519PublicKey, std::less<>>;

  TrustedKeySet() = default;
  explicit TrustedKeySet(Map keys) : keys_(std::move(keys)) {}

  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  const Ed25519PublicKey* find(std::string_view key_id) const;

 private:
  Map keys_;
};

// The set the profile worker builds: the one service key under
// kServiceSigningKeyId.
TrustedKeySet service_trusted_key_set(const Ed25519PublicKey& service_key);

// The key stored under exactly `key_id`; nothing when absent or the set is empty.
std::optional<Ed25519PublicKey> find_verification_key(const TrustedKeySet& keys,
                                                      std::string_view key_id);

}  // namespace bw
