/*
 * Answers the pricing code's questions about the account from one of two sources: a held session
 * when one is given, otherwise the live account session and its state. The identity check stands
 * apart from both, as it reserves a nonce in the profile and probes the owner API with the
 * marketplace credentials. The object keeps references and plain pointers to parts owned
 * elsewhere.
 */
#include "app/worker/session_pricing_account.h"

#include "app/account/session/pricing_context.h"
#include "app/worker/sign_in_command.h"
#include "profile/operations/send_pacing/paced_sends.h"

namespace bw {

std::optional<PreparedPricingContext> SessionPricingAccount::prepare_context(const std::string& rig_id,
                                                                             const std::string& currency,
                                                                             std::uint64_t now) {
  if (parts_.held_session != nullptr) return parts_.held_session->prepare_context(rig_id, currency, now);
  // The client identifier is looked up anew for each context, so it follows the session's
  // installation id when that source is selected.
  PricingSessionParts session{parts_.session, parts_.state,
                              parts_.installation_client_id ? session_installation_id(parts_.session)
                                                            : parts_.service_client_id};
  return prepare_pricing_context(session, rig_id, currency, now);
}

SignedServiceClient* SessionPricingAccount::session_client() {
  // The pointer is borrowed, and the caller must handle null, which is the answer when the live
  // session is not connected.
  SignedServiceClient* client = parts_.held_session != nullptr ? parts_.held_session->session_client()
                                : is_session_connected(parts_.state) ? parts_.state.client.get()
                                                                      : nullptr;
  if (client == nullptr || !parts_.current_session_only) return client;
  // This test looks at the live session even when the client came from a held one. Without a
  // shared status the session counts as not current.
  const bool current = parts_.state.shared_status &&
                       is_account_session_current(parts_.session, account_context_of(parts_.state));
  return current ? client : nullptr;
}

std::optional<ListingSnapshot> SessionPricingAccount::listing_snapshot(const std::string& rig_id,
                                                                       const std::string& currency) {
  if (parts_.held_session != nullptr) return parts_.held_session->listing_snapshot(rig_id, currency);
  return held_listing_snapshot(parts_.session, rig_id, currency);
}

std::optional<std::uint8_t> SessionPricingAccount::preparation_reason(const std::string& rig_id,
                                                                      const std::string& currency) {
  if (parts_.held_session != nullptr) return parts_.held_session->preparation_reason(rig_id, currency);
  // A live session gives no reason here, so an empty answer does not show that a context could be
  // prepared.
  return std::nullopt;
}

bool SessionPricingAccount::has_scope_authority(const std::vector<std::string>& rig_ids) const {
  if (parts_.held_session != nullptr) return true;
  if (!parts_.state.shared_status || parts_.state.clock == nullptr) return false;
  // The bw:: prefix is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return bw::has_scope_authority(parts_.session, account_context_of(parts_.state), rig_ids);
}

StorageResult<bool> SessionPricingAccount::validate_identity(const std::string& provider_userid) {
  // Missing access, a missing owner API or no nonce store gives a plain false. An error is
  // returned only when the reservation below fails.
  if (parts_.access == nullptr || parts_.owner_api == nullptr) return false;
  // One who-am-I probe of the selected credentials, paced as an identity
  // read so that the listing write may follow it at once.
  const MarketplaceAccess& market = *parts_.access;
  const auto store = admitted_nonce_store(market);
  if (!store) return false;
  // The reservation comes before the probe, which uses the credentials and nonce it yields; if it
  // fails, nothing is sent.
  BW_TRY(auto send, reserve_identity_probe_send(parts_.held.handle(), *store, market.credentials, market.nonce_services));
  auto probed = parts_.owner_api->probe_mrr_account(send.credentials, send.nonce, parts_.shutdown);
  // A failed probe and a different userid both give false, so the caller cannot tell them apart.
  return probed.ok() && probed->userid == provider_userid;
}

}  // namespace bw
