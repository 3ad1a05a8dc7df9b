#include "core/protocol/trusted_keys.h"

namespace bw {

const Ed25519PublicKey* TrustedKeySet::find(std::string_view key_id) const {
  auto it = keys_.find(key_id);
  return it == keys_.end() ? nullptr : &it->second;
}

TrustedKeySet service_trusted_key_set(const Ed25519PublicKey& service_key) {
  TrustedKeySet::Map keys;
  keys.emplace(std::string(kServiceSigningKeyId), service_key);
  return TrustedKeySet(std::move(keys));
}

std::optional<Ed25519PublicKey> find_verification_key(const TrustedKeySet& keys,
                                                      std::string_view key_id) {
  const Ed25519PublicKey* key = keys.find(key_id);
  if (key == nullptr) return std::nullopt;
  return *key;
}

}  // namespace bw
