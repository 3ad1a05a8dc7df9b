#pragma once
// What the controller records share beyond the JSON kit: the envelope's
// member rules, the integer limits of the service's signed 64-bit values and
// the request identifiers the controller draws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/controller/controller_failure.h"
#include "core/json/record_reader.h"
#include "core/util/random.h"

namespace bw {

// The eight members of a signed request envelope, in written order.
inline constexpr std::array<MemberRule, 8> kRequestEnvelopeRules{{
    {"schema_version"},
    {"session_id"},
    {"activation_epoch"},
    {"operation"},
    {"request_id"},
    {"issued_at"},
    {"payload"},
    {"signature"},
}};

inline constexpr std::uint64_t kMaxSignedU64 = 9'223'372'036'854'775'807ULL;  // 2^63 - 1
inline constexpr std::uint64_t kMaxExpectedGeneration = kMaxSignedU64 - 1;     // 2^63 - 2

// The 32 base64url characters of 24 fresh random bytes, or NoEntropy.
ControllerResult<std::string> draw_controller_request_id(RandomSource& random);

// A stand-in of the drawn request id's length, used to size a body before
// anything is drawn.
inline constexpr std::size_t kControllerRequestIdLength = 32;
inline constexpr std::size_t kSignatureTextLength = 86;

}  // namespace bw
