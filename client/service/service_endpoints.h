#pragma once
// The maker's service endpoints: the fixed path of each signed exchange and
// the two byte limits its request and its 200 reply are held to (every
// other reply is limited to 4096 bytes by the transport).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/controller/lease_operation.h"

namespace bw {

struct ServiceEndpoint {
  std::string_view path;
  std::size_t request_limit = 0;
  std::size_t reply_limit = 0;
};

inline constexpr ServiceEndpoint kSessionCheckinEndpoint{"/v2/brackenway/session/checkin", 32'768,
                                                         32'768};
inline constexpr ServiceEndpoint kSessionStartEndpoint{"/v2/brackenway/session/start", 4'096, 8'192};
inline constexpr ServiceEndpoint kContextChallengeEndpoint{
    "/v2/brackenway/provider/context/challenge", 262'144, 524'288};
inline constexpr ServiceEndpoint kContextCollectEndpoint{"/v2/brackenway/provider/context/collect",
                                                         262'144, 524'288};
inline constexpr ServiceEndpoint kContextStatusEndpoint{"/v2/brackenway/provider/context/status",
                                                        262'144, 524'288};
inline constexpr ServiceEndpoint kProviderChallengeEndpoint{"/v2/brackenway/provider/challenge",
                                                            262'144, 1'048'576};
inline constexpr ServiceEndpoint kProviderProveEndpoint{"/v2/brackenway/provider/prove", 262'144,
                                                        1'048'576};
inline constexpr ServiceEndpoint kControllerAcquireEndpoint{"/v2/brackenway/controller/acquire",
                                                            4'096, 4'096};
inline constexpr ServiceEndpoint kControllerRenewEndpoint{"/v2/brackenway/controller/renew", 4'096,
                                                          4'096};
inline constexpr ServiceEndpoint kControllerReleaseEndpoint{"/v2/brackenway/controller/release",
                                                            4'096, 4'096};
inline constexpr ServiceEndpoint kControllerReconcileEndpoint{
    "/v2/brackenway/controller/reconcile", 8'192, 8'192};
inline constexpr ServiceEndpoint kEconomicsGetEndpoint{"/v2/brackenway/economics/get", 65'536,
                                                       65'536};
inline constexpr ServiceEndpoint kEconomicsPutEndpoint{"/v2/brackenway/economics/put", 65'536,
                                                       65'536};
inline constexpr ServiceEndpoint kPremiumOpenEndpoint{"/v2/brackenway/premium/open", 65'536,
                                                      65'536};

// Both limits of every pricing endpoint.
inline constexpr std::size_t kPricingEndpointLimit = 65'536;

// The pricing operations by the `operation` name of their signed request.
struct PricingPath {
  std::string_view operation;
  std::string_view path;
};
inline constexpr std::array<PricingPath, 13> kPricingPaths{{
    {"pricing_challenge", "/v2/brackenway/pricing/challenge"},
    {"pricing_recommend", "/v2/brackenway/pricing/recommend"},
    {"pricing_permit", "/v2/brackenway/pricing/permit"},
    {"pricing_recover", "/v2/brackenway/pricing/recover"},
    {"pricing_claim", "/v2/brackenway/pricing/claim"},
    {"pricing_claim_recover", "/v2/brackenway/pricing/claim/recover"},
    {"pricing_not_sent", "/v2/brackenway/pricing/not-sent"},
    {"pricing_settle", "/v2/brackenway/pricing/settle"},
    {"pricing_settlement_recover", "/v2/brackenway/pricing/settlement/recover"},
    {"pricing_attempt_not_applied", "/v2/brackenway/pricing/attempt-not-applied"},
    {"pricing_attempt_not_applied_recover", "/v2/brackenway/pricing/attempt-not-applied/recover"},
    {"pricing_observed_after_unknown", "/v2/brackenway/pricing/observed-after-unknown"},
    {"pricing_observed_after_unknown_recover",
     "/v2/brackenway/pricing/observed-after-unknown/recover"},
}};

// The endpoint of a pricing operation name, compared as a whole,
// case-sensitive text; nothing for any other name (the empty one included).
std::optional<ServiceEndpoint> pricing_endpoint(std::string_view operation);

// "economics_get" or "economics_put" exactly; nothing otherwise.
std::optional<ServiceEndpoint> economics_endpoint(std::string_view operation);

// Acquire or renew; a release has its own operation, so nothing for it.
std::optional<ServiceEndpoint> controller_lease_endpoint(LeaseOperation operation);

// The address posted to: the normalised service origin followed by the path.
std::string service_endpoint_address(std::string_view service_origin, const ServiceEndpoint& endpoint);

}  // namespace bw
