#pragma once
// Signing the requests of the pricing protocol ("pricing_challenge",
// "pricing_recommend", "pricing_permit", "pricing_recover"). Each request is
// returned inside a signed Pending record, ready to be stored and posted;
// nothing here stores or sends anything.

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

inline constexpr std::uint64_t kPricingRequestSchemaVersion = 2;
// A request id is this many random bytes written as base64url without padding.

// Draws a fresh request id and signs the request envelope that the pricing
// and listing-update protocols share (schema 2, `protocol`, the signer's
// session and epoch, `operation`, `issued_at`, `payload`). Malformed when the
// random source or the signing bytes fail. Callers check their inputs first.
PricingResult<Json> sign_protocol_request(const InstallationSigner& signer, RandomSource& random,
                                          std::string_view protocol, std::string_view operation,
                                          std::uint64_t issued_at, Json payload);

// True when `expected` is an object whose members are among the 13 names a
// pricing reply may be held to, each an unsigned integer or an ASCII string
// of at most 128 bytes. The empty object is accepted.
bool is_valid_request_expectation(const Json& expected);

// Checks the binding, that it names the signer's session and epoch, the
// operation, its payload and the expectation; then draws a fresh request id,
// signs the request and the Pending record around it with the signer's key.
// Mismatch: a refused input (nothing is drawn from `random`); Malformed: the
// random source, signing bytes or writer failed; TooLarge: the stored record
// would exceed 65,536 bytes.
PricingResult<Pending> sign_pricing_request(const InstallationSigner& signer,
                                            RandomSource& random, std::uint64_t issued_at,
                                            std::string_view operation, Binding binding,
                                            Json payload, Json expected);

// The "pricing_recover" request for a retained record that the installation
// signed: names the original by request id, request digest and its whole
// value form, under the original's session and activation epoch (not the
// signer's current ones). Signature: the retained record does not verify
// with the signer's key; Mismatch: its session or epoch cannot be bound.
PricingResult<Pending> sign_pricing_recover_request(const InstallationSigner& signer,
                                                    RandomSource& random,
                                                    std::uint64_t issued_at,
                                                    const Pending& original);

}  // namespace bw
