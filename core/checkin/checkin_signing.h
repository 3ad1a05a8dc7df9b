#pragma once
// Building and signing the session check-in request, and the failure kinds
// of the check-in exchange, whose byte the check-in client stores as the
// detail of a failed exchange.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/json/json.h"
#include "core/checkin/checkin_request.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/result.h"

namespace bw {

enum class CheckinFailure : std::uint8_t {
  Malformed = 0,   // text or value tree unreadable, or canonical JSON cannot be made
  Mismatch = 1,    // an input or reply member breaks a rule or differs from the request
  Signature = 2,   // unknown signing key, unusable signature text, failed verification
  TimeWindow = 3,  // the reply is not current at the time of the check
  TooLarge = 5,    // a request or reply over 32,768 bytes
  NoEntropy = 6,   // the random source failed; no request exists
  Capability = 7,  // the reply accepted a capability the client did not ask for
};

template <class T>
using CheckinResult = Result<T, CheckinFailure>;
using CheckinStatus = Status<CheckinFailure>;

inline constexpr std::size_t kMaxCapabilities = 16;
inline constexpr std::size_t kMaxCapabilityBytes = 128;

// 1 to 16 texts, each 1 to 128 bytes, every byte below 0x80.
bool is_valid_capability_set(std::span<const std::string> capabilities);

// The value tree of all eight members, `signature` included; absent payload
// members left out.
Json checkin_request_to_value(const CheckinRequest& request);

// Lowercase hex SHA-256 of the canonical JSON of the request without
// `signature`: the intent the reply echoes. Malformed when it cannot be made.
CheckinResult<std::string> checkin_request_intent(const CheckinRequest& request);

// The signed `heartbeat` check-in of the signer's session at `now`,
// accepting the public market observation capability, with `demand` when
// given. Refused before anything is drawn (Mismatch) when the capability set
// is not valid, the signer's epoch is outside 1 to 2^63 - 1, `now` is 0 or
// above 2^63 - 1, or the demand breaks its rules; TooLarge when the request
// would exceed 32,768 bytes. Then 24 fresh bytes give the request id
// (NoEntropy when the source fails) and the installation signs the canonical
// JSON of the request without `signature`.
CheckinResult<CheckinRequest> build_checkin_request(const InstallationSigner& signer,
                                                    std::span<const std::string> capabilities,
                                                    std::uint64_t now,
                                                    const std::optional<MarketDemandIntent>& demand,
                                                    RandomSource& random);

}  // namespace bw
