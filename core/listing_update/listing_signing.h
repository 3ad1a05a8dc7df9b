#pragma once
// Signing one listing-update stage request: the stage check first, then a
// fresh request id, the signed nine-member envelope and the signed Pending
// record that keeps it with the replies it rests on.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/pricing/pending.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/protocol/request_id.h"

namespace bw {

// Mismatch: invalid binding, a session or epoch other than the signer's, or
// a stage check refusal (nothing is drawn from `random` before these pass);
// Malformed: the random source or signing bytes failed; TooLarge: the stored
// record would exceed 65,536 bytes.
PricingResult<Pending> sign_listing_update_request(const InstallationSigner& signer,
                                                   RandomSource& random, std::uint64_t issued_at,
                                                   std::string_view operation, Binding binding,
                                                   Json payload, Json expected);

// The "pricing_recover" request for a retained listing-update challenge,
// recommend or permit record, signed under that record's session and epoch;
// payload original_request_id and original_intent (its request digest).
PricingResult<Pending> sign_listing_recover_request(const InstallationSigner& signer,
                                                    RandomSource& random,
                                                    std::uint64_t issued_at,
                                                    const Pending& original);

// A signer with the same key bound to the retained record's session and
// epoch; Mismatch when they cannot be bound.
PricingResult<InstallationSigner> rebind_to_retained(const InstallationSigner& signer,
                                                     const Pending& retained);

}  // namespace bw
