#pragma once
// The service endpoint built from a settings record, as the tests configure
// it: the settings' origin and trust, resolve entries that lead the origin
// to the loopback server.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/http/http_agent.h"
#include "client/service/service_api.h"
#include "client/settings/client_settings.h"
#include "client/transport/service_transport.h"
#include "core/util/clock.h"
#include "core/util/result.h"

namespace bw {

// The agent settings the settings give: the root certificates.
inline HttpAgentConfig service_agent_config(const ClientSettings& settings) {
  HttpAgentConfig config;
  if (settings.ca_bundle) config.ca_bundle_path = *settings.ca_bundle;
  // The checked bytes of the settings file's bundle, when it was read.
  config.ca_bundle_pem = settings.ca_bundle_pem;
  return config;
}

// The origin is checked again here, so a record that did not come through
// parse_client_settings cannot produce unusable addresses: InvalidAddress.
// `resolve` holds libcurl resolve entries ("host:port:address").
inline Result<std::shared_ptr<HttpServiceEndpoint>, SettingsError> make_http_service_endpoint(
    const ClientSettings& settings, std::shared_ptr<const Clock> clock = nullptr,
    std::vector<std::string> resolve = {}) {
  auto origin = normalize_https_origin(settings.service_origin);
  if (!origin || *origin != settings.service_origin) {
    return Err{SettingsError{SettingsErrorKind::InvalidAddress, "service_origin"}};
  }
  HttpAgentConfig config = service_agent_config(settings);
  config.resolve = std::move(resolve);
  return std::make_shared<HttpServiceEndpoint>(std::move(*origin), build_service_agent(config), std::move(clock));
}

}  // namespace bw
