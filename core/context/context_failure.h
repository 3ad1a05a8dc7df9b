#pragma once
// The one-byte failure kinds of the provider-context builders and checks.

#include <cstdint>
#include <string_view>

#include "core/protocol/service_identity.h"
#include "core/util/result.h"
#include "core/protocol/reply_window.h"

namespace bw {

enum class ContextFailure : std::uint8_t {
  NoEntropy = 0,  // the system random source failed
  Malformed = 1,  // too large, unreadable or not encodable
  Identity = 2,   // the request identity was refused
  Signature = 3,  // unknown key, unusable signature or failed verification
  Binding = 4,    // another installation, challenge, request or time
  Invalid = 5,    // an invalid member or wrong content
  Mismatch = 6,   // the context reply does not fit the saved collect
};

template <class T>
using ContextResult = Result<T, ContextFailure>;
using ContextStatus = Status<ContextFailure>;

inline constexpr std::uint64_t kMaxProtocolTime = 9'223'372'036'854'775'807ULL;
inline constexpr std::uint64_t kClockAllowance = kServiceClockAllowance;
inline constexpr std::size_t kMaxContextRequestBytes = 262'144;
inline constexpr std::size_t kMaxContextReplyBytes = 524'288;

// Fixed texts of the service's provider-context replies.
inline constexpr const char* kContextProvider = "miningrigrentals";


}  // namespace bw
