#include "profile/signed_records/installation_verifier.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>

#include "core/util/base64.h"
#include "profile/signed_records/edwards_point.h"

namespace bw {
namespace {

// Decoding the key as a curve point takes big-number arithmetic, and every
// verified load and signed-record check asks again for the same few keys:
// the answer is a function of the 32 bytes alone, so it is kept for the
// last few keys met, compared byte for byte.
class PointDecodeMemo {
 public:
  bool decodes(const Ed25519PublicKey& key) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (std::size_t i = 0; i < filled_; ++i) {
        if (kept_[i].key == key) return kept_[i].decodes;
      }
    }
    const bool decodes = decodes_as_edwards_point(key);
    std::lock_guard<std::mutex> hold(mutex_);
    kept_[next_] = Kept{key, decodes};
    next_ = (next_ + 1) % kept_.size();
    if (filled_ < kept_.size()) ++filled_;
    return decodes;
  }

 private:
  struct Kept {
    Ed25519PublicKey key{};
    bool decodes = false;
  };
  std::mutex mutex_;
  std::array<Kept, 8> kept_{};
  std::size_t filled_ = 0;
  std::size_t next_ = 0;
};

bool decodes_as_point(const Ed25519PublicKey& key) {
  static PointDecodeMemo memo;
  return memo.decodes(key);
}

}  // namespace

ProfileResult<InstallationVerifier> load_installation_verifier(const IdentityBinding& identity) {
  auto bytes = base64_decode(identity.public_key_b64);
  if (!bytes || bytes->size() != 32) return profile_error(ProfileErrorKind::Binding);
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  if (!decodes_as_point(key)) return profile_error(ProfileErrorKind::Binding);
  if (derive_identity_binding(key) != identity) return profile_error(ProfileErrorKind::Binding);
  return InstallationVerifier(key);
}

ProfileStatus check_installation_verifier(const IdentityBinding& identity) {
  BW_TRY_STATUS(load_installation_verifier(identity));
  return Ok<ProfileError>();
}

}  // namespace bw
