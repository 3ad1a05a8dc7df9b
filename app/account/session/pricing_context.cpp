#include "app/account/session/pricing_context.h"

#include "core/listing/context_listing_snapshot.h"

namespace bw {

std::optional<PreparedPricingContext> prepare_pricing_context(PricingSessionParts& parts, const std::string& rig_id,
                                                              const std::string& currency, std::uint64_t now) {
  AccountState& state = parts.state;
  if (state.clock == nullptr || !state.shared_status || !is_session_connected(state)) return std::nullopt;
  SignedServiceClient& client = *state.client;
  const AccountContext context = account_context_of(state);
  auto inputs = prepare_provider_context(parts.session, context, rig_id, currency, now);
  if (!inputs) return std::nullopt;
  // Every request is signed by the session that checked in.
  if (client.session().session_id != inputs->session_id ||
      client.session().activation_epoch != inputs->activation_epoch ||
      parts.client_id.empty()) {
    return std::nullopt;
  }
  // The rig's eligible entry (fresh proof, current lease of this session)
  // was checked with the context.
  if (!state.verified_context) return std::nullopt;
  // The account members come from the rig verification, the rest from the
  // collected context.
  const VerifiedRigContext& verified = *state.verified_context;
  if (client.session().account != verified.account_id) return std::nullopt;
  PreparedPricingContext prepared;
  prepared.account_id = verified.account_id;
  prepared.client_id = parts.client_id;
  prepared.session_id = verified.session_id;
  prepared.activation_epoch = verified.activation_epoch;
  prepared.startup_nonce = inputs->startup_nonce;
  prepared.grant_id = verified.grant_id;
  prepared.provider_userid = verified.provider_userid;
  prepared.rig_id = rig_id;
  prepared.generation = inputs->scope.generation;
  prepared.proof_id = inputs->scope.proof_id;
  prepared.context_id = inputs->context_id;
  prepared.observation_digest = inputs->context_digest;
  prepared.client = &client;
  prepared.signer = &client.signer();
  if (auto listing = held_listing_snapshot(parts.session, rig_id, currency)) prepared.listed_price = listing->price;
  return prepared;
}

std::optional<ListingSnapshot> held_listing_snapshot(const AccountSession& session, const std::string& rig_id,
                                                     const std::string& currency) {
  if (!session.snapshot) return std::nullopt;
  // A listing this installation wrote since is not what the snapshot shows.
  if (listing_written_since(*session.snapshot, rig_id)) return std::nullopt;
  auto snapshot = make_context_listing_snapshot(session.snapshot->observation.context, rig_id, currency);
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

}  // namespace bw
