// The environment the pricing commands and the automatic road run in, and
// the nonce store an automatic cycle starts with.

#include "app/worker/profile_account_services.h"

#include <utility>
#include <variant>

#include "app/account/session/account_session.h"
#include "app/storage/storage_binding.h"
#include "app/worker/handle_profile.h"
#include "app/worker/owner_refresh_view.h"
#include "app/worker/policy_commands.h"
#include "app/worker/public_market_snapshot.h"
#include "app/worker/sign_in_command.h"
#include "core/util/random.h"
#include "profile/operations.h"

namespace bw {

void ProfileAccountServices::set_pricing_environment(PricingControlEnvironment environment) {
  pricing_ = std::move(environment);
  if (pricing_.clock == nullptr) pricing_.clock = parts_.clock;
  if (pricing_.backoff == nullptr) pricing_.backoff = &recovery_backoff_;
  if (pricing_.rotation_retry == nullptr) pricing_.rotation_retry = &rotation_retry_;
  if (pricing_.random == nullptr) pricing_.random = &system_random();
}

PricingControlEnvironment ProfileAccountServices::pricing_environment(HandleProfile& held,
                                                                      std::optional<MarketplaceAccess>& access,
                                                                      const std::atomic<bool>& shutdown,
                                                                      bool current_session_only,
                                                                      ProfileWorker* worker) {
  PricingControlEnvironment environment = pricing_;
  if (environment.apply.access == nullptr && parts_.marketplace && parts_.marketplace->reply_clock != nullptr) {
    const PricingMarketplaceSetup& market = *parts_.marketplace;
    CredentialReader credentials = market.credentials;
    if (!credentials && market.protection != nullptr) {
      if (auto own = credential_reader_of(held, *market.protection)) credentials = std::move(*own);
    }
    if (credentials) {
      access.emplace(MarketplaceAccess{market.agent_config, market.api_base, *market.reply_clock,
                                       std::move(credentials), market.nonce_services, market.nonce_store_path,
                                       shutdown, market.pacing_wait});
      // The held listing snapshot stops counting for a rig this run wrote.
      access->listing_written = [session = &account_->session](const std::string& rig_id) {
        mark_listing_written(*session, rig_id);
      };
      // The owner's view lists the settled price from the settling's own
      // readback, not the one read before the write.
      if (worker != nullptr && worker->owner_view) {
        access->listing_settled = [worker](const ListingSnapshot& readback) {
          if (!record_settled_listing(*worker->owner_view, readback)) return;
          worker->snapshot.known_rigs = describe_owner_view_or_default(*worker->owner_view);
          worker->published_state_changed = true;
        };
      }
      environment.apply.access = &*access;
      if (!environment.apply.journal_binding) environment.apply.journal_binding = held_journal_binding();
    }
  }
  if (environment.account == nullptr) {
    command_account_.emplace(SessionPricingParts{
        account_->session, account_state_, installation_client_id_, parts_.service_client_id, current_session_only, held_session_.get(), held, environment.apply.access, parts_.owner_api.get(),
        shutdown});
    environment.account = &*command_account_;
  }
  return environment;
}

std::optional<NonceStoreBinding> ProfileAccountServices::held_journal_binding() {
  PricingMarketplaceSetup& market = *parts_.marketplace;
  // Once verified the binding is kept: the storage it names stays for the
  // run.
  if (market.journal_binding || market.storage == nullptr) return market.journal_binding;
  AdmittedLayout* admitted = market.storage->admitted_layout();
  const StorageServices* held = market.storage->storage_services();
  if (admitted == nullptr || held == nullptr) return std::nullopt;
  auto verified = verify_storage_binding_locked(*admitted, *held);
  if (!verified) return std::nullopt;
  market.journal_binding = std::move(*verified);
  return market.journal_binding;
}

}  // namespace bw
