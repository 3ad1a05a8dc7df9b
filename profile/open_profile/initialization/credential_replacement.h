#pragma once
// Replacing the credentials of a profile that has selected them: only typed
// credentials, kept in the profile's own credentials.dpapi. The current
// files are moved aside under names carrying the replacement's attempt,
// never overwritten; one transaction moves the selection row from the
// replaced marker to the new one and the generation by one.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/mrr/account_probe.h"
#include "core/util/random.h"
#include "profile/open_profile/initialization/credential_selection.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/open_profile/load/profile_snapshot.h"

namespace bw {

inline constexpr std::string_view kReplacementPendingFile = "native-credential-replacement-pending.json";

// `folder`/native-credential-selection-<attempt>.json
std::string replacement_intent_path(std::string_view folder, std::string_view attempt);
// The moved-aside names of a replaced credential file and selector.
std::string previous_credential_name(std::string_view attempt);
std::string previous_selector_name(std::string_view attempt);

// The replacement branch of select_credentials.
StorageResult<ProfileSnapshot> replace_credentials(CustomerDatabase& store, NativeProfileFiles& files,
                                                   RandomSource& random, std::uint64_t expected_generation,
                                                   const CredentialSelectionRequest& request,
                                                   const ValidatedCandidate& candidate);

// The checks before the commit, then the transaction.
StorageStatus commit_credential_replacement(CustomerDatabase& store, NativeProfileFiles& files,
                                            CommittedSelection& selection);

}  // namespace bw
