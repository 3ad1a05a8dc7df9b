#include "profile/operations/send_pacing/listing_readback_send.h"

#include <utility>

#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/send_pacing/paced_sends.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {
namespace {

bool readable_state(ExecutionState state) {
  return state == ExecutionState::ProviderClaimRecorded || state == ExecutionState::WriteOutcomeRecorded ||
         state == ExecutionState::ReadbackRecorded || state == ExecutionState::WriteOutcomeUnknown;
}

}  // namespace

StorageResult<ListingReadbackSend> reserve_listing_dispatch(ProfileHandle& handle, std::string_view store_path,
                                                          std::string_view execution_id,
                                                          const CredentialReader& credentials,
                                                          const NonceStoreServices& services) {
  BW_TRY_STATUS(handle.read_profile_snapshot());
  BW_TRY(auto execution, handle.find_open_price_execution(execution_id));
  if (!execution.is_listing() || !execution.listing || !readable_state(execution.state)) {
    return storage_error(ProfileErrorKind::Binding);
  }
  BW_TRY_STATUS(handle.read_profile_snapshot());
  BW_TRY(auto selected, read_selected_credentials(handle, credentials));
  if (api_key_hash(selected) != execution.key_hash) return storage_error(ProfileErrorKind::Binding);
  const Envelope* provider = execution.phase(ExecutionPhase::ProviderClaim);
  const auto* claim = provider == nullptr ? nullptr : std::get_if<ListingV2ProviderClaimPayload>(&provider->payload);
  if (claim == nullptr) return storage_error(ProfileErrorKind::Binding);
  if (claim->provider_nonce > static_cast<std::uint64_t>(INT64_MAX)) return storage_error(ProfileErrorKind::Binding);
  const auto nonce = static_cast<std::int64_t>(claim->provider_nonce);
  const std::string& body_digest = execution.listing->listing_authority.body_digest;

  BW_TRY_STATUS(attach_keyed_nonce_store(handle, store_path, selected, services));
  NonceStore& store = *handle.nonce_stores().selected_key;
  BW_TRY_AS(storage_error, auto reservation, bw::reserve_listing_dispatch(store, execution_id, nonce, body_digest));
  std::vector<std::int64_t> nonces = reservation.nonces;
  BW_TRY_AS(storage_error, auto locks, claim_nonce_reservation(store, std::move(reservation), execution_id, body_digest, kOwnerReadWeight,
                                                               std::nullopt));
  return ListingReadbackSend{std::move(nonces), std::move(locks)};
}

}  // namespace bw
