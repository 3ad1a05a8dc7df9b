// The account session kept for the open profile, and what binds it to the
// profile: its restored session, its signed client and the check-in road.

#include "app/worker/open_account_session.h"

#include <string>
#include <utility>
#include <vector>

#include "app/account/session/account_session.h"
#include "app/account/session/session_restore.h"
#include "app/worker/retained_session_step.h"
#include "core/checkin/checkin_request.h"
#include "core/protocol/service_identity.h"
#include "core/util/random.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

OpenAccountSession::OpenAccountSession(const Clock* clock, std::shared_ptr<ServiceApi> service)
    : clock_(clock), service_(std::move(service)), signed_clients_(service_) {
  state_.clock = clock_;
  set_runtime(nullptr);
}

void OpenAccountSession::set_runtime(std::unique_ptr<AccountRuntime> runtime) {
  runtime_ = runtime ? std::move(runtime) : std::make_unique<AccountRuntime>();
  if (runtime_->clock == nullptr) runtime_->clock = clock_;
}

void OpenAccountSession::sync_signed_client(ProfileWorker& worker) {
  adopt_status(worker);
  const SessionCheckinClient* client = runtime_->session.client.get();
  if (service_) signed_clients_.sync(state_, client ? &client->checkin_client() : nullptr);
}

bool OpenAccountSession::bind_runtime(ProfileWorker& worker) {
  if (!worker.shared_status) return false;
  ServiceApi* service = runtime_->service != nullptr ? runtime_->service : service_.get();
  if (service == nullptr) return false;
  runtime_->shared_status = worker.shared_status;
  runtime_->service = service;
  if (runtime_->random == nullptr) runtime_->random = &system_random();
  return true;
}

StorageStatus OpenAccountSession::keep_retained_session(ProfileWorker& worker, HandleProfile& held,
                                                        std::uint64_t generation) {
  RetainedSessionStep step{*runtime_, {}};
  if (bind_runtime(worker)) {
    step.check_in = [this, &worker, &held](const RetainedAccountSession& retained) -> StorageStatus {
      AccountSession& session = runtime_->session;
      if (!session.capabilities) session.capabilities = std::vector<std::string>{std::string(kCheckinCapability)};
      // The identity is read only when a client is to be made.
      std::optional<StorageError> unreadable;
      SessionRestoreParts parts{*worker.shared_status,
                                runtime_->schedule,
                                *runtime_->service,
                                worker.service_keys,
                                kServiceIssuer,
                                monotonic_whole_seconds(clock_->monotonic()),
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

bool OpenAccountSession::session_current() {
  return state_.shared_status && is_account_session_current(runtime_->session, account_context_of(state_));
}

bool OpenAccountSession::extension_review_stale() {
  return state_.shared_status && runtime_->session.prepared_review &&
         is_prepared_review_stale(runtime_->session, account_context_of(state_));
}

bool OpenAccountSession::has_saved_credentials(const HandleProfile& held) const {
  // A profile opened with a credential selection has its credentials.
  return credentials_present_ || admitted_with_credentials(held);
}

}  // namespace bw
