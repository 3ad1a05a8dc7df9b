#include "app/account/preparation/preparation_account_reads.h"

#include <variant>

#include "app/account/preparation/renewal_confirmation.h"
#include "app/account/controller/rig_readiness.h"

namespace bw {

bool PreparationAccountReads::account_ready() const {
  return read_account_readiness(session_, *account_.shared_status);
}

std::optional<AccountIdentity> PreparationAccountReads::identity() const {
  if (account_.client) {
    const SignedServiceSession& signed_session = account_.client->session();
    return AccountIdentity{signed_session.account, signed_session.activation_epoch};
  }
  const auto shared = account_.shared_status->copy();
  if (!session_.client || !session_.identity.activation_epoch || !shared || shared->account_label.empty()) {
    return std::nullopt;
  }
  return AccountIdentity{shared->account_label, *session_.identity.activation_epoch};
}

const VerifiedRigContext* PreparationAccountReads::current_verification() const {
  return account_.verified_context ? &*account_.verified_context : nullptr;
}

ScopeControl PreparationAccountReads::classify(const std::vector<std::string>& rig_ids) const {
  return classify_scope_control(account_, rig_ids);
}

bool PreparationAccountReads::leases_current(const std::vector<std::string>& rig_ids) const {
  return std::holds_alternative<std::monostate>(describe_controller_readiness(account_, rig_ids));
}

bool PreparationAccountReads::allows_control(const VerifiedRigContext& verification,
                                             const std::vector<std::string>& rig_ids) const {
  const std::optional<std::uint64_t> now = account_.clock->unix_seconds();
  return now && verification_allows_control(verification, account_.live_controllers, rig_ids, *now);
}

bool PreparationAccountReads::session_fresh(const std::vector<std::string>& rig_ids) const {
  return is_session_valid_for_rigs(session_, account_context_of(account_), rig_ids);
}

std::uint64_t PreparationAccountReads::rigs_ready(const std::vector<std::string>& rig_ids) const {
  std::uint64_t ready = 0;
  for (const std::string& rig : rig_ids) {
    if (collect_exact_rig_scope(account_, {rig})) ++ready;
  }
  return ready;
}

}  // namespace bw
