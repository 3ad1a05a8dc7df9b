#pragma once
// The pricing roads' account side on the worker: the account session's
// prepared contexts and signed client, its held listing snapshots, and one
// paced who-am-I probe of the command's marketplace access. Made for one
// command or tick; its referents must outlive it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/account/session/account_session.h"
#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/review/pricing_account.h"
#include "app/worker/handle_profile.h"
#include "app/worker_state/account_state.h"
#include "client/mrr/owner_data.h"

namespace bw {

struct SessionPricingParts {
  const AccountSession& session;
  AccountState& state;
  // The identifier the maker's service knows this installation by: the
  // running session's installation id, or `service_client_id`.
  bool installation_client_id = false;
  std::string service_client_id;
  // The automatic road signs nothing for a session that is not current.
  bool current_session_only = false;
  // A session held in place of the account session's own (a driver's held
  // rig); none: the live session answers.
  PricingSession* held_session = nullptr;
  // The probe's profile, marketplace side and owner API; without access
  // nothing is probed and the identity is not validated.
  HandleProfile& held;
  const MarketplaceAccess* access = nullptr;
  MrrOwnerApi* owner_api = nullptr;
  const std::atomic<bool>& shutdown;
};

class SessionPricingAccount final : public PricingAccount {
 public:
  explicit SessionPricingAccount(SessionPricingParts parts) : parts_(std::move(parts)) {}
  std::optional<PreparedPricingContext> prepare_context(const std::string& rig_id, const std::string& currency,
                                                        std::uint64_t now) override;
  SignedServiceClient* session_client() override;
  std::optional<ListingSnapshot> listing_snapshot(const std::string& rig_id, const std::string& currency) override;
  std::optional<std::uint8_t> preparation_reason(const std::string& rig_id, const std::string& currency) override;
  StorageResult<bool> validate_identity(const std::string& provider_userid) override;
  // Every rig of `rig_ids` has this session's current controller lease and
  // the held signed listing snapshot (`has_scope_authority`). A held session
  // stands in for the live one and answers through its contexts alone.
  bool has_scope_authority(const std::vector<std::string>& rig_ids) const;

 private:
  SessionPricingParts parts_;
};

}  // namespace bw
