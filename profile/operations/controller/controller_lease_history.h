#pragma once
// The newest acquire or renew this profile journaled for a rig whose
// receipt says it took effect at the service. After a restart, once the
// closed program's open requests are settled, it says until when, at the
// latest, the lease that program took or extended can still hold the rig at
// the service. A request still open is passed over: by then it is one this
// program sent and the service did not answer.

#include <cstdint>
#include <optional>
#include <string_view>

#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// The later of that request's issue time and its receipt's, in Unix
// seconds: the lease it gave runs from no later than this. Nothing when the
// journal holds no such request for the rig; Corrupt for an intent or a
// receipt that does not read.
StorageResult<std::optional<std::uint64_t>> last_applied_lease_request_time(ProfileHandle& handle,
                                                                            std::string_view rig_id);

}  // namespace bw
