#pragma once
// The two operations that change what the profile holds about its owner:
// the presentation settings of the profile document, and the replacement
// of the credentials the profile has selected. Both go through the handle.

#include <cstdint>
#include <functional>
#include <vector>

#include "profile/documents/presentation_settings.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_snapshot.h"

namespace bw {

class PriceExecutionList;

// One SetPresentation mutation at the caller's expected generation; the
// snapshot after the change.
StorageResult<ProfileSnapshot> save_presentation_settings(ProfileHandle& handle, std::uint64_t expected_generation,
                                                        PresentationSettings settings);

// The replacement of the credential selection on the handle's credential
// admission, bound to the caller's replacement arguments: it runs the
// selection file and replacement marker protocol of that admission, which
// alone reads and writes the credential files.
using CredentialSelectionReplacement = std::function<StorageStatus()>;

// Refused with Binding while a provider context is pending, while a listing
// execution is not terminal, or on a handle not admitted by credential
// selection; otherwise the replacement runs and the snapshot read after it
// is returned. A failed replacement is returned after one more snapshot
// read, which revokes the handle when the re-admission fails.
StorageResult<ProfileSnapshot> replace_selected_credentials(ProfileHandle& handle,
                                                          const CredentialSelectionReplacement& replace);

// Whether one of the executions is a listing execution that has not ended.
bool open_listing_execution(const PriceExecutionList& executions);

}  // namespace bw
