#pragma once
// What a signed Review needs of the account session for one rig: the
// provider context prepared from the held listing snapshot, the rig
// verification and the controller lease, with the session's client and
// signer. The account session prepares it; the Review only reads it and
// builds the binding, the premium scope and the economics binding from it.

#include <cstdint>
#include <optional>
#include <string>

#include "app/common/signed_service_client.h"
#include "core/economics/economics_binding.h"
#include "core/premium/premium_scope.h"
#include "core/protocol/binding.h"
#include "core/protocol/installation_signer.h"

namespace bw {

struct PreparedPricingContext {
  // The account session.
  std::string account_id;
  std::string client_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string startup_nonce;
  std::string grant_id;
  std::string provider_userid;
  // The rig, its fresh proof and the collected provider context.
  std::string rig_id;
  std::uint64_t generation = 0;
  std::string proof_id;
  std::string context_id;
  std::string observation_digest;
  // The session's client and signer; the Review signs and sends with these.
  SignedServiceClient* client = nullptr;
  const InstallationSigner* signer = nullptr;
  // The listing's price in the Review's currency as the collected context
  // read it: what the Review's change is measured from.
  std::optional<std::string> listed_price = std::nullopt;
};

// The 16 members both signed Review requests carry.
Binding build_pricing_binding(const PreparedPricingContext& context, std::string premium_id,
                              std::string policy_digest, std::string currency);

// The one-rig premium scope of the context's proof and generation.
PremiumScopeRequest build_premium_scope_request(const PreparedPricingContext& context);

EconomicsBinding build_economics_binding(const PreparedPricingContext& context);

}  // namespace bw
