#pragma once
// The application's account services on the admitted road: the profile
// account services of the worker (owner reads over the marketplace link,
// readiness summary, history lists) over an agent built from the program's
// settings, with a fallback for what has no real implementation yet. The
// agent, clocks and protection they borrow live in the same object, so the
// dispatcher owns them together.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "app/worker/account_roles.h"
#include "app/worker/worker_seams.h"
#include "client/http/http_agent.h"
#include "app/launch/public_feed_endpoints.h"
#include "client/settings/client_settings.h"

namespace bw {

// The clocks the worker and its account services run on. The program always
// runs on the system's; only a test that moves time itself hands in others,
// so nothing here is read from settings or the command line. Each member
// left empty is the system's. Everything pointed at must outlive the worker.
struct AccountClocks {
  const Clock* worker = nullptr;
  // The provider nonce store's send pacing.
  const Clock* pacing = nullptr;
  // What dates the marketplace's and the service's replies.
  std::shared_ptr<const Clock> wall = nullptr;
};

// Where the marketplace is and how to reach it: the settings' API base and
// the agent configuration (trusted roots, and the demonstration's resolve
// entries in a demo build).
struct AccountEndpoints {
  std::string mrr_api_base;
  HttpAgentConfig mrr_agent;
  // The maker's service, for the account session once it is built here.
  std::string service_origin;
  HttpAgentConfig service_agent;
  // The public market feed the account tick starts; none: no feed.
  std::optional<PublicFeedEndpoints> public_feed = std::nullopt;
  // None: the system's clocks (see AccountClocks).
  std::shared_ptr<const AccountClocks> clocks = nullptr;
};

// Resolve entries "host:port:address" for the two hosts and the exchange-rate
// service; empty but in a demonstration, where they lead the fakes' names to
// loopback.
struct EndpointResolve {
  std::vector<std::string> mrr;
  std::vector<std::string> service;
  std::vector<std::string> rates;
};

// The endpoints of `settings`: their addresses, and agents that trust the
// settings' CA bundle (the system's when there is none).
AccountEndpoints account_endpoints(const ClientSettings& settings, const EndpointResolve& resolve = {});

// `storage` is the admitted storage whose nonce store binding a profile's
// first Apply starts its price journal with, read when that Apply comes (a
// fresh installation's storage exists only once its first profile was
// created) and none while it cannot be verified; it must outlive the
// services.
// `fallback` answers what the profile account services do not run.
AccountRoles make_account_services(const AccountEndpoints& endpoints, std::string key_directory,
                                   std::string nonce_store_path, AccountRoles fallback,
                                   StorageGate* storage = nullptr);

}  // namespace bw
