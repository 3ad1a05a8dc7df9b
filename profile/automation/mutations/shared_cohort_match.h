#pragma once
// Whether a cycle's stored recommendation reply is the shared-cohort
// recommendation that a pricing request refers to, and lists the request's
// own rig with its generation, proof, currency and policy.

#include <cstdint>
#include <span>

#include "core/pricing/pending.h"
#include "core/pricing/shared_cohort.h"
#include "profile/profile_error.h"

namespace bw {

// False for a request without a shared pricing reference (the reply is not
// looked at) and for any member that does not agree; Corrupt for a reply
// that is not JSON, Binding for one that has no canonical form.
ProfileResult<bool> matches_shared_cohort_recommendation(std::span<const std::uint8_t> reply_document,
                                                         const Pending& request);

}  // namespace bw
