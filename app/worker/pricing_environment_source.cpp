// The environment the pricing commands and the automatic road run in, and
// the nonce store an automatic cycle starts with.

#include "app/worker/pricing_environment_source.h"

#include <utility>

#include "app/account/session/account_session.h"
#include "app/pricing/review/reviewable_rig.h"
#include "app/pricing/review_support.h"
#include "app/storage/storage_binding.h"
#include "app/worker/owner_refresh_view.h"
#include "core/util/random.h"

namespace bw {

// Builds the environment for each pricing command or automatic tick by copying a stored one and
// filling in what was left empty: the marketplace side first, then the account side that refers to
// it. `set_environment` has to come before the first `make`, since it supplies the default clock,
// pacing and random source. The environment points into objects owned by the caller and by this
// source, so only the latest one may be in use. Two further queries tell whether a policy's rigs
// can be reviewed, and if not, why.
PricingEnvironmentSource::PricingEnvironmentSource(OpenAccountSession& session, const Clock* clock,
                                                   MrrOwnerApi* owner_api,
                                                   std::optional<PricingMarketplaceSetup> marketplace,
                                                   std::string client_id)
    : service_client_id(std::move(client_id)),
      session_(session),
      clock_(clock),
      owner_api_(owner_api),
      marketplace_(std::move(marketplace)) {}

// The pacing defaults are pointers to this object's members, so every copied environment shares
// them and waits carry over from one command to the next. `reset_pacing` assigns the members in
// place, which keeps those pointers valid.
void PricingEnvironmentSource::set_environment(PricingControlEnvironment environment) {
  pricing_ = std::move(environment);
  if (pricing_.clock == nullptr) pricing_.clock = clock_;
  if (pricing_.backoff == nullptr) pricing_.backoff = &recovery_backoff_;
  if (pricing_.rotation_retry == nullptr) pricing_.rotation_retry = &rotation_retry_;
  if (pricing_.random == nullptr) pricing_.random = &system_random();
}

// `access` belongs to the caller and must outlive the returned environment. Unless an account was
// set beforehand, each call also replaces the stored command account, so an environment from an
// earlier call must no longer be used.
PricingControlEnvironment PricingEnvironmentSource::make(HandleProfile& held, std::optional<MarketplaceAccess>& access,
                                                         const std::atomic<bool>& shutdown, bool current_session_only,
                                                         ProfileWorker* worker) {
  PricingControlEnvironment environment = pricing_;
  // The marketplace side is made only if none was set and the setup has a reply clock; otherwise
  // the pointer stays as it was, possibly null.
  if (environment.apply.access == nullptr && marketplace_ && marketplace_->reply_clock != nullptr) {
    const PricingMarketplaceSetup& market = *marketplace_;
    // The setup's own reader goes first. The open profile's credentials are tried only without
    // one, and if that fails too, the command gets no marketplace side.
    CredentialReader credentials = market.credentials;
    if (!credentials && market.protection != nullptr) {
      if (auto own = credential_reader_of(held, *market.protection)) credentials = std::move(*own);
    }
    if (credentials) {
      access.emplace(MarketplaceAccess{market.agent_config, market.api_base, *market.reply_clock,
                                       std::move(credentials), market.nonce_services, market.nonce_store_path,
                                       shutdown, market.pacing_wait});
      // The held listing snapshot stops counting for a rig this run wrote.
      access->listing_written = [session = &session_.runtime().session](const std::string& rig_id) {
        mark_listing_written(*session, rig_id);
      };
      // The owner's view lists the settled price from the settling's own
      // readback, not the one read before the write.
      if (worker != nullptr && worker->owner_view) {
        // The callback keeps the raw worker pointer, so the worker must outlive `access`. It is
        // installed only if an owner view exists at this point.
        access->listing_settled = [worker, clock = market.reply_clock](const ListingSnapshot& readback) {
          // When the readback is not recorded, the rig list and the changed flag are left alone,
          // so nothing is published for it.
          if (!record_settled_listing(*worker->owner_view, readback, clock->unix_seconds())) return;
          worker->snapshot.known_rigs = describe_owner_view_or_default(*worker->owner_view);
          worker->published_state_changed = true;
        };
      }
      environment.apply.access = &*access;
      if (!environment.apply.journal_binding) environment.apply.journal_binding = held_journal_binding();
    }
  }
  // Has to follow the marketplace block: the account is given `apply.access` as it stands now, and
  // built earlier it would receive null.
  if (environment.account == nullptr) {
    command_account_.emplace(SessionPricingParts{session_.runtime().session, session_.state(), installation_client_id,
                                                 service_client_id, current_session_only, held_session.get(), held,
                                                 environment.apply.access, owner_api_, shutdown});
    environment.account = &*command_account_;
  }
  return environment;
}

// Needs both authority over every member and at least one rig that Review could take. The account
// is a temporary one without marketplace or owner service, so the command account stays untouched.
// A missing clock or status cell counts as no authority.
bool PricingEnvironmentSource::scope_authority(HandleProfile& held, const AutomationPolicy& policy) {
  AccountState& state = session_.state();
  if (state.clock == nullptr || !state.shared_status || clock_ == nullptr) return false;
  // This query belongs to no command, so it has no shutdown to follow and passes a flag that stays
  // false; being static, it outlives the account.
  static const std::atomic<bool> never{false};
  SessionPricingAccount account(SessionPricingParts{session_.runtime().session, state, installation_client_id,
                                                    service_client_id, false, held_session.get(), held, nullptr,
                                                    nullptr, never});
  return account.has_scope_authority(policy.members) && first_reviewable_rig(policy, account, *clock_).has_value();
}

// An empty result has several meanings: a held session is in place, a clock or the status cell is
// missing, authority is lacking, or a rig gave no answer. It must not be read as every rig being
// priced.
std::vector<UnpricedRig> PricingEnvironmentSource::unpriced_scope(const AutomationPolicy& policy) {
  AccountState& state = session_.state();
  if (held_session != nullptr || state.clock == nullptr || !state.shared_status || clock_ == nullptr) return {};
  const AccountSession& account = session_.runtime().session;
  const AccountContext context = account_context_of(state);
  if (!has_scope_authority(account, context, policy.members)) return {};
  std::vector<UnpricedRig> unpriced;
  for (const RigBounds& bound : list_complete_scope_bounds(policy)) {
    const auto prepared = prepare_provider_context_now(account, context, bound.rig_id, pricing_currency_text(bound.currency));
    // One rig without an answer discards the whole list: if the first of three bounds was already
    // recorded and the second yields nothing, the result is empty, not one entry long.
    if (!prepared) return {};
    // Asked only once no rig could be reviewed: a rig whose listing can be
    // priced lacked the signed session alone.
    unpriced.push_back({bound.rig_id, *prepared ? kNoSigningSession : static_cast<std::uint8_t>(prepared->error())});
  }
  return unpriced;
}

// Prefers the clock the nonce services use, so that a replaced clock governs the pacing as well,
// and falls back to the system clock.
const Clock* PricingEnvironmentSource::pacing_clock() const {
  return marketplace_ && marketplace_->nonce_services.clock != nullptr ? marketplace_->nonce_services.clock
                                                                       : &system_clock();
}

// Dereferences the marketplace setup without a test, so it may be called only when there is one,
// as inside `make`'s marketplace block.
std::optional<NonceStoreBinding> PricingEnvironmentSource::held_journal_binding() {
  PricingMarketplaceSetup& market = *marketplace_;
  // Once verified the binding is kept: the storage it names stays for the
  // run.
  if (market.journal_binding || market.storage == nullptr) return market.journal_binding;
  AdmittedLayout* admitted = market.storage->admitted_layout();
  const StorageServices* held = market.storage->storage_services();
  // Failures are not remembered: with the layout or services absent, or the check failing, nothing
  // is stored and the next call tries again.
  if (admitted == nullptr || held == nullptr) return std::nullopt;
  auto verified = verify_storage_binding_locked(*admitted, *held);
  if (!verified) return std::nullopt;
  market.journal_binding = std::move(*verified);
  return market.journal_binding;
}

}  // namespace bw
