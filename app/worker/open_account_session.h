#pragma once
// The account session kept for the open profile, which the roles of the
// profile account services share: the account state, the account runtime
// with its check-in road, the session's signed client, and whether the open
// profile holds saved credentials.

#include <cstdint>
#include <memory>

#include "app/account/session/signed_session_client.h"
#include "app/worker_state/account_state.h"
#include "app/account/account_tick.h"
#include "app/worker/handle_profile.h"
#include "core/util/clock.h"

namespace bw {

class OpenAccountSession final {
 public:
  // `clock` must outlive the session; `service` is where the session's
  // signed client sends (none: no signed client is made).
  OpenAccountSession(const Clock* clock, std::shared_ptr<ServiceApi> service);

  OpenAccountSession(const OpenAccountSession&) = delete;
  OpenAccountSession& operator=(const OpenAccountSession&) = delete;

  AccountState& state() { return state_; }
  AccountRuntime& runtime() { return *runtime_; }
  const AccountRuntime& runtime() const { return *runtime_; }
  // The periodic check-in road; none: the tick checks nobody in.
  void set_runtime(std::unique_ptr<AccountRuntime> runtime);

  // The account state follows the worker's status cell once it has one.
  void adopt_status(const ProfileWorker& worker) {
    if (worker.shared_status) state_.shared_status = worker.shared_status;
  }
  // Keeps the session's signed client in step with the check-in road.
  void sync_signed_client(ProfileWorker& worker);
  // The signed client belongs to the profile that was open.
  void drop_signed_client() { signed_clients_.drop(state_); }
  // The account runtime reaches the worker's status cell and the maker's
  // service; false while either is missing.
  bool bind_runtime(ProfileWorker& worker);
  // On every summary, at the generation it read: the saved account session
  // retained in the profile's installation identity (its custody blob) is
  // restored once in a run, or kept running, and the restored session's
  // client is the one the tick checks in with; a profile that keeps none, or
  // whose kept one cannot be read, has no session running.
  StorageStatus keep_retained_session(ProfileWorker& worker, HandleProfile& held, std::uint64_t generation);

  // The signed session checked in, of this installation and shown ready.
  bool session_current();
  // A prepared rental-extension review whose rental binding lapsed.
  bool extension_review_stale();

  // Whether the last credential load found the profile's credentials.
  void set_credentials_present(bool present) { credentials_present_ = present; }
  // Whether the open profile holds saved credentials: found by the last
  // load, opened with a credential selection, or saved since.
  bool has_saved_credentials(const HandleProfile& held) const;

 private:
  const Clock* clock_;
  std::shared_ptr<ServiceApi> service_;
  AccountState state_;
  std::unique_ptr<AccountRuntime> runtime_;  // never null
  SignedSessionClients signed_clients_;
  bool credentials_present_ = false;
};

}  // namespace bw
