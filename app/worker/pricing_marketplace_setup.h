#pragma once
// Where Apply's listing write and its readback go, and what paces them.

#include <optional>
#include <string>

#include "client/http/http_agent.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/open_profile/credentials/credential_reader.h"

namespace bw {

class Clock;
class PacingWait;
class StorageGate;
class UserProtection;

struct PricingMarketplaceSetup {
  HttpAgentConfig agent_config;
  std::string api_base;                // "https://host/api/v2"
  const Clock* reply_clock = nullptr;  // must outlive the services
  std::string nonce_store_path;        // the admitted storage's provider nonce store
  NonceStoreServices nonce_services;
  // The selected credentials; empty: those the open profile was admitted
  // on, read with `protection`.
  CredentialReader credentials;
  const UserProtection* protection = nullptr;  // must outlive the services
  // Starts the price journal on a profile's first Apply.
  std::optional<NonceStoreBinding> journal_binding;
  // The admitted storage whose binding is read when the first Apply comes
  // while none is held: a fresh installation's storage is created with its
  // first profile, after the services were made. Must outlive the services.
  StorageGate* storage = nullptr;
  // Waits out a readback's pacing inside the command, cut short by the
  // command's stop; must outlive the services. None: the readback is left
  // to the next reconciliation.
  const PacingWait* pacing_wait = nullptr;
};

}  // namespace bw
