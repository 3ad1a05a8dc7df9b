#pragma once
// The confirmation round of a renewed rig verification: once a renewal in
// renewal mode was accepted for a preparation, the next step checks that
// the signed verification it accepted is still the current one and that it
// still lets this installation control every listed rig, before any
// controller or listing step runs on it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/worker_state/account_state.h"

namespace bw {

// Member by member: the same signed verification.
bool same_rig_verification(const VerifiedRigContext& a, const VerifiedRigContext& b);

// The receipt every rig entry of a verification carries; none when the
// verification names no rig or its entries disagree.
std::optional<std::string> receipt_id_of(const VerifiedRigContext& verification);

// The accepted renewal is still the current verification: it carries the
// accepted receipt and equals the verification adopted for the preparation.
bool is_verification_still_confirmed(const VerifiedRigContext* current,
                                     const std::optional<std::string>& accepted_receipt_id,
                                     const std::optional<VerifiedRigContext>& adopted);

// Whether the signed verification lets this installation control every
// listed rig at Unix time `now`: the verification has not expired, names
// each rig, and for each either this installation holds a lease that is
// still valid and was granted under the verification's account, grant and
// session, or the verification shows no controller that blocks a new one.
bool verification_allows_control(const VerifiedRigContext& verification,
                                 const std::map<std::string, LiveController>& leases,
                                 const std::vector<std::string>& rig_ids, std::uint64_t now);

}  // namespace bw
