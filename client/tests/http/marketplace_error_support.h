/*
 * Turns an error's kind into its enumerator's name and adds the wait in seconds for two of the
 * kinds. The functions are inline so that several test programs' sources can include them without
 * clashing definitions.
 */
#pragma once
// A marketplace error as one short text, for a failed assertion's message.

#include <string>
#include <string_view>

#include "client/http/marketplace_error.h"

namespace bw {

inline std::string_view marketplace_error_kind_name(MarketplaceErrorKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added. A value outside the list falls through to "Unknown".
  switch (kind) {
    case MarketplaceErrorKind::Cancelled: return "Cancelled";
    case MarketplaceErrorKind::CredentialsRejected: return "CredentialsRejected";
    case MarketplaceErrorKind::PermissionRequired: return "PermissionRequired";
    case MarketplaceErrorKind::RateLimited: return "RateLimited";
    case MarketplaceErrorKind::Unavailable: return "Unavailable";
    case MarketplaceErrorKind::InvalidRequest: return "InvalidRequest";
    case MarketplaceErrorKind::InvalidResponse: return "InvalidResponse";
    case MarketplaceErrorKind::Mismatch: return "Mismatch";
    case MarketplaceErrorKind::SecretInResponse: return "SecretInResponse";
    case MarketplaceErrorKind::Refused: return "Refused";
    case MarketplaceErrorKind::Undetermined: return "Undetermined";
  }
  return "Unknown";
}

// The kind's name; RateLimited and Unavailable add "(<seconds> s)".
inline std::string marketplace_error_text(const MarketplaceError& error) {
  std::string text(marketplace_error_kind_name(error.kind));
  // A RateLimited error with 30 seconds reads "RateLimited (30 s)", while a Refused one is just
  // "Refused", whatever its seconds hold.
  if (error.kind == MarketplaceErrorKind::RateLimited || error.kind == MarketplaceErrorKind::Unavailable) {
    text += " (" + std::to_string(error.retry_after_seconds) + " s)";
  }
  return text;
}

}  // namespace bw
