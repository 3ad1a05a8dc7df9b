#pragma once
// Proving rig ownership, first step: the signed "provider_challenge" request
// for an exact list of rigs, and the check of the service's signed
// challenge reply against the request that was sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.h"
#include "core/protocol/installation_signer.h"
#include "core/protocol/trusted_keys.h"
#include "core/util/random.h"
#include "core/util/result.h"

namespace bw {

// Why a reply was refused. Expired is told apart: the challenge had run out
// by the time it arrived, which a later retry can mend.
enum class OwnershipFailure : std::uint8_t {
  Malformed = 0,
  Mismatch = 1,
  Signature = 2,
  TimeWindow = 3,
  Refused = 4,  // the request could not be built: invalid input or no entropy
  Expired = 6,
};

template <class T>
using OwnershipResult = Result<T, OwnershipFailure>;

inline constexpr const char* kProviderChallengeOperation = "provider_challenge";
inline constexpr const char* kProviderChallengeTyp = "brackenway_provider_challenge";
inline constexpr std::size_t kMaxOwnershipRigs = 1'000;
inline constexpr std::size_t kMaxOwnershipReplyBytes = 1'048'576;

// 1 to 1,000 positive decimal rig ids without leading zeros, strictly
// ascending in numeric order.
bool is_ownership_rig_list(const std::vector<std::string>& rig_ids);

struct PendingProviderChallenge {
  std::string body;  // the signed envelope as sent
  std::string request_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string purpose;  // "bind" or "renew"
  std::vector<std::string> rig_ids;
  std::uint64_t issued_at = 0;
};

// Sorts and checks the rig ids, draws the request id and signs
// {"purpose":..,"rig_ids":[..]} in the signer's session. Refused for a rig
// list that breaks its rule, a repeated rig or a failed random source.
OwnershipResult<PendingProviderChallenge> build_provider_challenge_request(const InstallationSigner& signer,
                                                                           std::uint64_t now, bool renew,
                                                                           std::vector<std::string> rig_ids,
                                                                           RandomSource& random);

struct VerifiedProviderChallenge {
  std::string challenge_id;  // 64 lowercase hex
  std::vector<std::string> rig_ids;
  std::string binding_purpose;
  std::string account_id;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
};

// Reads (at most 1 MiB, strict JSON, exactly its members), checks the
// envelope, the signature, that it answers `pending` (session, epoch,
// request, purpose, rigs) and the time window at `now`. A challenge whose
// expiry is not after `now` is Expired.
OwnershipResult<VerifiedProviderChallenge> verify_provider_challenge_reply(std::string_view body,
                                                                           const PendingProviderChallenge& pending,
                                                                           const TrustedKeySet& keys,
                                                                           std::string_view issuer, std::uint64_t now);

}  // namespace bw
