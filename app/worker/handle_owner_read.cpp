#include "app/worker/handle_owner_read.h"

#include <utility>

#include "app/worker/handle_profile.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/operations/send_pacing/paced_sends.h"

namespace bw {
namespace {

// The reservation's named-mutex guards, kept with the grant so that they go
// when the read is over.
class HeldReservationGuards final : public ReservationGuards {
 public:
  HeldReservationGuards(NamedMutexGuard store, NamedMutexGuard key) : store_(std::move(store)), key_(std::move(key)) {}

 private:
  NamedMutexGuard store_;
  NamedMutexGuard key_;
};

StorageResult<OwnerReadGrant> reserve_read(HandleProfile& held, std::string_view store_path,
                                           const CredentialReader& reader, const NonceStoreServices& services) {
  BW_TRY(auto reserved, reserve_credential_send(held.handle(), store_path, reader, services));
  OwnerReadGrant grant;
  grant.credentials.api_key = std::move(reserved.credentials.api_key);
  grant.credentials.api_secret = std::move(reserved.credentials.api_secret);
  // The first nonce goes to the who-am-I probe, the rest to the data read.
  static_assert(std::tuple_size_v<decltype(reserved.nonces)> == 1 + kOwnerDataNonces);
  grant.probe_nonce = reserved.nonces[0];
  for (std::size_t i = 0; i < kOwnerDataNonces; ++i) grant.data_nonces[i] = reserved.nonces[i + 1];
  grant.guards =
      std::make_unique<HeldReservationGuards>(std::move(reserved.store_guard), std::move(reserved.key_guard));
  return grant;
}

// A reader of credentials held by the caller: it hands out wiping copies,
// and the document itself stays with the caller.
CredentialReader copies_of(const CredentialDocument& document) {
  return [&document]() -> StorageResult<CredentialDocument> {
    return CredentialDocument{document.api_key, document.api_secret};
  };
}

}  // namespace

StorageResult<OwnerReadGrant> HandleOwnerReadAccess::reserve_owner_read(HandleProfile& profile) {
  CredentialReader reader = parts_.credentials;
  if (!reader && parts_.protection != nullptr) {
    auto own = credential_reader_of(profile, *parts_.protection);
    if (!own) return storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured});
    reader = std::move(*own);
  }
  return reserve_read(profile, parts_.store_path, reader, parts_.services);
}

StorageResult<OwnerReadGrant> HandleOwnerReadAccess::reserve_candidate_read(HandleProfile& profile,
                                                                            const CredentialDocument& candidate) {
  const CredentialReader reader = copies_of(candidate);
  return reserve_read(profile, parts_.store_path, reader, parts_.services);
}

StorageResult<std::int64_t> HandleOwnerReadAccess::reserve_further_read(HandleProfile& profile,
                                                                        const CredentialDocument& credentials) {
  const CredentialReader reader = copies_of(credentials);
  // One more page is one more single read, claimed before it is sent; like
  // the owner read it holds no named mutex while it is sent.
  BW_TRY(auto send, reserve_further_read_send(profile.handle(), parts_.store_path, reader, parts_.services));
  return send.nonce;
}

StorageStatus HandleOwnerReadAccess::record_mrr_backoff(HandleProfile& profile, std::uint64_t seconds) {
  return record_send_backoff(profile.handle(), seconds);
}

}  // namespace bw
