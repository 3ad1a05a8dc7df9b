#pragma once
// The environment the pricing commands and the automatic road run in, made
// afresh for each on the worker thread: the marketplace side of Apply, the
// account side of the held session, and the pacing the open profile keeps
// for its reconciliation and its journal rotation.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/pacing_wait.h"
#include "app/worker/open_account_session.h"
#include "app/worker/pricing_marketplace_setup.h"
#include "app/worker/profile_pricing_control.h"
#include "app/worker/session_pricing_account.h"
#include "app/worker/storage_gate.h"
#include "app/worker_state/pricing_readiness.h"

namespace bw {

class PricingEnvironmentSource final {
 public:
  // `session`, `clock` and `owner_api` must outlive the source.
  PricingEnvironmentSource(OpenAccountSession& session, const Clock* clock, MrrOwnerApi* owner_api,
                           std::optional<PricingMarketplaceSetup> marketplace, std::string service_client_id);

  PricingEnvironmentSource(const PricingEnvironmentSource&) = delete;
  PricingEnvironmentSource& operator=(const PricingEnvironmentSource&) = delete;

  // Each member left empty is the account session's own (see
  // ProfileAccountServices::set_pricing_environment); set once before the
  // first use.
  void set_environment(PricingControlEnvironment environment);
  const PricingControlEnvironment& environment() const { return pricing_; }

  // The environment of one pricing command on `held`; `access` is the
  // command's marketplace side, when there is one. The automatic road's
  // environment signs nothing for a session that is not current. A write
  // that settles shows its price in `worker`'s owner view at once.
  PricingControlEnvironment make(HandleProfile& held, std::optional<MarketplaceAccess>& access,
                                 const std::atomic<bool>& shutdown, bool current_session_only = false,
                                 ProfileWorker* worker = nullptr);
  // Whether the session holds every rig of `policy` under its lease and
  // signed listing, on the very rig choice Review makes.
  bool scope_authority(HandleProfile& held, const AutomationPolicy& policy);
  // When the session holds every rig of `policy` under its lease and signed
  // listing yet Review can price none: each complete bound's rig and why
  // (the listing's readiness code, or kNoSigningSession). Empty otherwise.
  std::vector<UnpricedRig> unpriced_scope(const AutomationPolicy& policy);
  // The clock the automatic road paces its marketplace reads on.
  const Clock* pacing_clock() const;
  // The open profile's unresolved journal rotation failure, if any.
  const std::optional<std::string>& rotation_failure() const { return rotation_retry_.failure_sentence(); }
  // The pacing belongs to the profile that was open.
  void reset_pacing() {
    recovery_backoff_ = {};
    rotation_retry_ = {};
  }

  // The client identifier the maker's service knows this installation by;
  // empty while none is known, and then no pricing context is prepared.
  std::string service_client_id;
  // The service knows each installation by its installation id: the client
  // identifier is then the running session's installation id.
  bool installation_client_id = false;
  // A session held in place of the account session's own for the pricing
  // roads' contexts, client and listings (a driver's held rig); the owner's
  // MRR probe stays the source's own.
  std::unique_ptr<PricingSession> held_session;

 private:
  // The storage's nonce store binding a first Apply starts the price journal
  // with; none while the storage binding cannot be verified.
  std::optional<NonceStoreBinding> held_journal_binding();

  OpenAccountSession& session_;
  const Clock* clock_;
  MrrOwnerApi* owner_api_;
  std::optional<PricingMarketplaceSetup> marketplace_;
  PricingControlEnvironment pricing_;
  RecoveryBackoff recovery_backoff_;     // the open profile's reconciliation pacing
  JournalRotationRetry rotation_retry_;  // the open profile's rotation pacing and its unresolved failure
  // The account side of the running pricing command or tick.
  std::optional<SessionPricingAccount> command_account_;
};

}  // namespace bw
