// The account services made for the open profile, and what binds them to it:
// its restored session, the service identity and the owner refresh.

#include "app/worker/profile_account_services.h"

#include <utility>

#include "app/account/session/account_session.h"
#include "app/worker/handle_profile.h"
#include "app/worker/public_market_snapshot.h"
#include "app/worker/retained_session_step.h"
#include "app/worker/rig_verification_commands.h"
#include "core/checkin/checkin_request.h"
#include "core/protocol/service_identity.h"
#include "core/util/random.h"
#include "profile/operations.h"

namespace bw {

ProfileAccountServices::ProfileAccountServices(ProfileAccountParts parts)
    : parts_(std::move(parts)), signed_clients_(parts_.service) {
  account_state_.clock = parts_.clock;
  set_account_runtime(nullptr);
  set_pricing_environment({});
}

void ProfileAccountServices::set_account_runtime(std::unique_ptr<AccountRuntime> runtime) {
  account_ = runtime ? std::move(runtime) : std::make_unique<AccountRuntime>();
  if (account_->clock == nullptr) account_->clock = parts_.clock;
}

void ProfileAccountServices::sync_signed_client(ProfileWorker& worker) {
  if (worker.shared_status) account_state_.shared_status = worker.shared_status;
  const SessionCheckinClient* client = account_->session.client.get();
  if (parts_.service) signed_clients_.sync(account_state_, client ? &client->checkin_client() : nullptr);
}

bool ProfileAccountServices::bind_account_runtime(ProfileWorker& worker) {
  if (!worker.shared_status) return false;
  ServiceApi* service = account_->service != nullptr ? account_->service : parts_.service.get();
  if (service == nullptr) return false;
  account_->shared_status = worker.shared_status;
  account_->service = service;
  if (account_->random == nullptr) account_->random = &system_random();
  return true;
}

StorageStatus ProfileAccountServices::keep_retained_session(ProfileWorker& worker, HandleProfile& held,
                                                            std::uint64_t generation) {
  RetainedSessionStep step{*account_, {}};
  if (bind_account_runtime(worker)) {
    step.check_in = [this, &worker, &held](const RetainedAccountSession& retained) -> StorageStatus {
      AccountSession& session = account_->session;
      if (!session.capabilities) session.capabilities = std::vector<std::string>{std::string(kCheckinCapability)};
      // The identity is read only when a client is to be made.
      std::optional<StorageError> unreadable;
      SessionRestoreParts parts{*worker.shared_status,
                                account_->schedule,
                                *account_->service,
                                worker.service_keys,
                                kServiceIssuer,
                                monotonic_whole_seconds(parts_.clock->monotonic()),
                                [&held, &unreadable]() -> ProfileResult<InstallationIdentity> {
                                  auto identity = read_installation_identity(held.handle());
                                  if (identity) return std::move(*identity);
                                  unreadable = identity.error();
                                  return profile_error(identity.error().profile.kind);
                                }};
      auto restored = check_in_account_session(session, retained, parts);
      if (!restored) return Err{unreadable.value_or(StorageError{StorageErrorKind::Profile, restored.error()})};
      // A restored session's client is the one the tick checks in with.
      if (*restored == SessionRestore::Restored && session.client) worker.published_state_changed = true;
      return Ok<StorageError>();
    };
  }
  return bw::keep_retained_session(step, held.handle(), generation);
}

void ProfileAccountServices::bind_service_identity(const ProfileWorker& worker) {
  if (rig_verification_.keys == nullptr || keys_from_worker_) {
    rig_verification_.keys = &worker.service_keys;
    keys_from_worker_ = true;
  }
  if (rig_verification_.issuer.empty()) rig_verification_.issuer = std::string(kServiceIssuer);
}

bool ProfileAccountServices::has_saved_credentials(const HandleProfile& held) const {
  // A profile opened with a credential selection has its credentials.
  const std::shared_ptr<NativeProfileFiles>& files = held.files();
  return credentials_present_ || held.layout() != nullptr || (files && files->selection);
}

std::unique_ptr<ProfileAccountServices> make_profile_account_services(ProfileAccountSetup setup) {
  ProfileAccountParts parts;
  DelegatedReadStore delegated{setup.nonce_store_path, setup.nonce_services, {}, setup.protection};
  parts.fallback = std::move(setup.fallback);
  parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(std::move(setup.mrr));
  parts.owner_access = std::make_unique<HandleOwnerReadAccess>(HandleOwnerReadParts{
      std::move(setup.nonce_store_path), {}, std::move(setup.nonce_services), setup.protection});
  parts.clock = setup.clock;
  parts.marketplace = std::move(setup.marketplace);
  parts.service = std::move(setup.service);
  auto services = std::make_unique<ProfileAccountServices>(std::move(parts));
  services->set_account_runtime(std::move(setup.account));
  services->rig_verification_environment().delegated = std::move(delegated);
  return services;
}

}  // namespace bw
