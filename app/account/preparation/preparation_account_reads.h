#pragma once
// What the preparation flow reads of the worker's own account for one call:
// the credentials value, the account session's readiness and identity, the
// current signed rig verification, and the leases, control changes and
// listing snapshot of a rig scope. Every answer comes from the account state
// and the account session as they are now; only `drop_verification` and
// the readiness refresh inside `classify` change them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/account/preparation/preparation_credentials.h"
#include "app/account/rigs/scope_control.h"
#include "app/account/session/account_session.h"
#include "app/worker_state/account_state.h"

namespace bw {

struct AccountIdentity {
  std::string account_id;
  std::uint64_t activation_epoch = 0;
  friend bool operator==(const AccountIdentity&, const AccountIdentity&) = default;
};

// A view over the worker's state: the members are const because the view
// itself never changes, not the state it reads.
class PreparationAccountReads {
 public:
  PreparationAccountReads(AccountState& account, AccountSession& session, PreparationCredentials credentials)
      : account_(account), session_(session), credentials_(credentials) {}

  PreparationCredentials credentials() const { return credentials_; }
  // The account connection is marked ready.
  bool account_ready() const;
  // The signed client's session once there is one; before it, the account
  // the checked-in session shows and that session's epoch.
  std::optional<AccountIdentity> identity() const;
  // The session the account view shows checked in.
  std::optional<std::string> session_id() const { return session_.identity.session_id; }
  // The current signed rig verification, or null.
  const VerifiedRigContext* current_verification() const;
  void drop_verification() const { account_.verified_context.reset(); }
  ScopeControl classify(const std::vector<std::string>& rig_ids) const;
  // Every lease of the rigs has more than 150 seconds left.
  bool leases_current(const std::vector<std::string>& rig_ids) const;
  // The signed verification lets this installation control every one of
  // the rigs now (its leases or no blocking controller).
  bool allows_control(const VerifiedRigContext& verification, const std::vector<std::string>& rig_ids) const;
  // This installation holds a lease for the rig.
  bool holds_lease(const std::string& rig_id) const { return account_.live_controllers.count(rig_id) != 0; }
  // The rig's control changed since the last verification.
  bool released(const std::string& rig_id) const { return account_.stale_rig_ids.count(rig_id) != 0; }
  // The session and its listing snapshot are fresh for exactly these rigs.
  bool session_fresh(const std::vector<std::string>& rig_ids) const;
  // How many of the rigs can join an exact signed pricing scope now.
  std::uint64_t rigs_ready(const std::vector<std::string>& rig_ids) const;

 private:
  AccountState& account_;
  AccountSession& session_;
  PreparationCredentials credentials_;
};

}  // namespace bw
