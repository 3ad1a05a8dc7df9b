#pragma once
// Bringing the maker's service up to the owner economics the profile holds
// for one rig, and proving it: a pending put is first finished with its
// exact bytes, then the service's head is read and stored, and when it does
// not acknowledge the local document a compare-and-set put is stored before
// it is sent, so that a retry sends the very same bytes.

#include <string>
#include <string_view>

#include "app/common/signed_service_client.h"
#include "core/economics/economics_binding.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

inline constexpr std::string_view kEconomicsPendingUnresolvedSentence =
    "The exact pending economics update remains unresolved; no replacement was created.";
inline constexpr std::string_view kEconomicsBindingNotCurrentSentence =
    "The economics request binding is not current.";
inline constexpr std::string_view kEconomicsReadFailedSentence =
    "Current signed economics could not be read.";
inline constexpr std::string_view kSaveOwnerEconomicsSentence =
    "Save owner economics for this rig before Review.";
inline constexpr std::string_view kEconomicsCasInvalidSentence =
    "The owner economics CAS binding is invalid.";
inline constexpr std::string_view kEconomicsPutPendingSentence =
    "The exact owner economics update is pending; retry will use identical bytes.";
inline constexpr std::string_view kEconomicsStateUnavailableSentence =
    "Signed economics state is unavailable.";
inline constexpr std::string_view kEconomicsNotAcknowledgedSentence =
    "Owner economics changed and require a fresh signed acknowledgement.";

// The rig of the Review: its economics binding (made by the caller from the
// rig's provider context) and the installation that signs.
struct EconomicsRigContext {
  EconomicsBinding binding;
  const InstallationSigner* signer = nullptr;
};

// Current, or held with the sentence the Review stops with.
struct EconomicsSyncOutcome {
  bool current = false;
  std::string_view held;
};

// Store failures are returned; every exchange failure is a held sentence
// that leaves the stored state as it was.
StorageResult<EconomicsSyncOutcome> sync_owner_economics(ProfileHandle& handle,
                                                         const EconomicsRigContext& rig,
                                                         SignedServiceClient& service,
                                                         const Clock& clock,
                                                         RandomSource& random);

}  // namespace bw
