#pragma once
// The owner read's reservation on the open profile's own nonce store: the
// paced reservation of the selected credentials through the profile handle,
// and the back-off after a rate-limited answer recorded for the same key.

#include <string>

#include "app/worker/owner_refresh.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

struct HandleOwnerReadParts {
  std::string store_path;         // the provider-nonce store of the credentials
  // The profile's credential selection; when empty, the credentials the
  // open profile was admitted on, read with `protection`.
  CredentialReader credentials;
  NonceStoreServices services{};  // clocks and lock folder of the store
  const UserProtection* protection = nullptr;
};

class HandleOwnerReadAccess final : public OwnerReadAccess {
 public:
  explicit HandleOwnerReadAccess(HandleOwnerReadParts parts) : parts_(std::move(parts)) {}

  StorageResult<OwnerReadGrant> reserve_owner_read(HandleProfile& profile) override;
  StorageStatus record_mrr_backoff(HandleProfile& profile, std::uint64_t seconds) override;
  StorageResult<OwnerReadGrant> reserve_candidate_read(HandleProfile& profile,
                                                       const CredentialDocument& candidate) override;
  StorageResult<std::int64_t> reserve_further_read(HandleProfile& profile,
                                                   const CredentialDocument& credentials) override;

 private:
  HandleOwnerReadParts parts_;
};

}  // namespace bw
