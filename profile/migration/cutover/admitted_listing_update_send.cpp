#include "profile/migration/cutover/admitted_listing_update_send.h"

#include "profile/migration/cutover/admitted_listing_send.h"
#include "profile/nonce_store/nonce_store_services.h"

namespace bw {

StorageResult<ListingUpdateSend> reserve_admitted_listing_update_send(
    ProfileHandle& handle, std::uint64_t expected_generation, const DispatchReference& reference,
    const ListingDispatchClaim& claim, std::uint64_t now, const CredentialReader& credentials,
    const NonceStoreServices& services, const CancelFlag* stop) {
  const AdmittedSendReservation<ListingUpdateSend> reserve =
      [&](CustomerDatabase&, const ProfileAdmission&, SendVerification& verification) {
        // The send reads and writes through the handle, on its own store
        // and admission; the bracket only learns when the profile passed.
        return reserve_listing_update_send(handle, expected_generation, reference, claim, now, credentials,
                                           services, [&verification] { verification.passed(); }, stop);
      };
  return reserve_admitted_listing_send(handle, reserve);
}

}  // namespace bw
