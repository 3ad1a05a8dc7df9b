/*
 * Maps an operation name or lease operation to the path and byte limits of its endpoint, and joins
 * that path to an origin. The lookups read constant tables and hold no state.
 */
#include "client/service/service_endpoints.h"

namespace bw {

std::optional<ServiceEndpoint> pricing_endpoint(std::string_view operation) {
  for (const PricingPath& row : kPricingPaths) {
    if (row.operation == operation) {
      return ServiceEndpoint{row.path, kPricingEndpointLimit, kPricingEndpointLimit};
    }
  }
  return std::nullopt;
}

std::optional<ServiceEndpoint> economics_endpoint(std::string_view operation) {
  if (operation == "economics_get") return kEconomicsGetEndpoint;
  if (operation == "economics_put") return kEconomicsPutEndpoint;
  return std::nullopt;
}

std::optional<ServiceEndpoint> controller_lease_endpoint(LeaseOperation operation) {
  switch (operation) {
    case LeaseOperation::Acquire: return kControllerAcquireEndpoint;
    case LeaseOperation::Renew: return kControllerRenewEndpoint;
    case LeaseOperation::Release: return std::nullopt;
  }
  // Reached only by a value that is none of the enumerators, which gets no endpoint either.
  return std::nullopt;
}

// Plain joining, with neither part checked: an origin ending in "/" would give a double slash.
std::string service_endpoint_address(std::string_view service_origin,
                                     const ServiceEndpoint& endpoint) {
  std::string address;
  address.reserve(service_origin.size() + endpoint.path.size());
  address += service_origin;
  address += endpoint.path;
  return address;
}

}  // namespace bw
