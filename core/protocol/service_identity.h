#pragma once
// Who the maker's service is, as its signed replies name it, and the
// protocol identifiers both sides put in requests and replies. One place, so
// that every reply check compares against the same texts.

#include <string_view>

namespace bw {

inline constexpr std::string_view kPricingProtocol = "brackenway-control-pricing-v2";
inline constexpr std::string_view kListingUpdateProtocol = "velmorant.brackenway.listing-update/v2";

// The issuer of the service's signed replies. A deployment setting; this is
// the value of the production deployment.
inline constexpr std::string_view kServiceIssuer = "https://velmorant.com/brackenway";
inline constexpr std::string_view kServiceAudience = "velmorant-brackenway-desktop";
inline constexpr std::string_view kServiceProductId = "cobalt_windmills";

}  // namespace bw
