/*
 * Copies a prepared account and rig context into the shapes a signed Review needs: the pricing
 * binding, the premium scope request and the economics binding. Both bindings start from
 * session_and_rig_binding, so their common members are filled in one place. Nothing is checked
 * here, so an empty member of the context is carried over as it is.
 */
#include "app/pricing/review/review_context.h"

#include <utility>

#include "core/premium/premium_open.h"

namespace bw {
namespace {

// The members the pricing binding and the economics binding take alike from
// the prepared context: the account session, the premium provider and the
// rig with its proof.
template <class B>
B session_and_rig_binding(const PreparedPricingContext& context) {
  // B must be default constructible and have members of these names; a type that lacks one does
  // not compile.
  B binding;
  binding.account_id = context.account_id;
  binding.client_id = context.client_id;
  binding.session_id = context.session_id;
  binding.activation_epoch = context.activation_epoch;
  binding.startup_nonce = context.startup_nonce;
  binding.grant_id = context.grant_id;
  binding.provider = std::string(kPremiumProvider);
  binding.rig_id = context.rig_id;
  binding.generation = context.generation;
  binding.proof_id = context.proof_id;
  return binding;
}

}  // namespace

Binding build_pricing_binding(const PreparedPricingContext& context, std::string premium_id,
                              std::string policy_digest, std::string currency) {
  // The premium id, policy digest and currency are parameters because the context holds none of
  // them.
  Binding binding = session_and_rig_binding<Binding>(context);
  binding.provider_userid = context.provider_userid;
  binding.premium_id = std::move(premium_id);
  binding.context_id = context.context_id;
  binding.observation_digest = context.observation_digest;
  binding.policy_digest = std::move(policy_digest);
  binding.currency = std::move(currency);
  return binding;
}

PremiumScopeRequest build_premium_scope_request(const PreparedPricingContext& context) {
  PremiumScopeRequest request;
  request.provider = std::string(kPremiumProvider);
  request.account_id = context.account_id;
  request.client_id = context.client_id;
  request.session_id = context.session_id;
  request.startup_nonce = context.startup_nonce;
  request.activation_epoch = context.activation_epoch;
  // The scope is keyed by rig id, and the entry keeps the proof together with the generation from
  // the same context.
  request.scope.emplace(context.rig_id, PremiumScopeEntry{context.proof_id, context.generation});
  return request;
}

EconomicsBinding build_economics_binding(const PreparedPricingContext& context) {
  return session_and_rig_binding<EconomicsBinding>(context);
}

}  // namespace bw
