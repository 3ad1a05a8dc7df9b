#pragma once
// The error of the marketplace API client. The numbers are its stable kinds;
// 10 and 11 are not used by the client.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace bw {

enum class MarketplaceErrorKind : std::uint8_t {
  Cancelled = 0,
  CredentialsRejected = 1,
  PermissionRequired = 2,
  RateLimited = 3,   // carries a retry hint
  Unavailable = 4,   // carries a retry hint, 0 when none
  InvalidRequest = 5,
  InvalidResponse = 6,
  Mismatch = 7,
  SecretInResponse = 8,
  Refused = 9,
  Undetermined = 12,
};

struct MarketplaceError {
  MarketplaceError() = default;
  MarketplaceError(MarketplaceErrorKind kind_in, std::uint64_t retry_after_in = 0,
                   std::string message_in = {})
      : kind(kind_in), retry_after_seconds(retry_after_in), message(std::move(message_in)) {}

  MarketplaceErrorKind kind = MarketplaceErrorKind::Unavailable;
  // RateLimited and Unavailable only: whole seconds, 0 when none.
  std::uint64_t retry_after_seconds = 0;
  // Refused by the marketplace itself (a read answered with success false):
  // MRR's own message, printable, at most 256 bytes and screened for secrets;
  // for a Mismatch of the rental list's pages, the client's own sentence
  // naming the disagreement; empty for every other error.
  std::string message;

  friend bool operator==(const MarketplaceError&, const MarketplaceError&) = default;
};

}  // namespace bw
