#pragma once
// Building and signing the economics get and compare-and-swap put, and the
// check of a signed JSON object's own `signature` member. Pure: the caller
// passes the current time and the random source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/economics/core_error.h"
#include "core/economics/economics_binding.h"
#include "core/economics/owner_economics.h"
#include "core/economics/pending_economics.h"
#include "core/json/json_fwd.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"

namespace bw {

// A get naming the binding's provider, rig, proof and generation.
CoreResult<PendingEconomics> build_economics_get_request(
    const InstallationSigner& client, RandomSource& random, std::uint64_t now,
    const EconomicsBinding& binding);

// A put replacing the head of `expected_revision` (0: no head) whose
// economics reference is `expected_economics_reference` (present exactly
// when the revision is not 0, 64 lowercase hex). Invalid before anything is
// drawn or signed when those two disagree.
CoreResult<PendingEconomics> build_economics_put_request(
    const InstallationSigner& client, RandomSource& random, std::uint64_t now,
    const EconomicsBinding& binding, std::uint64_t expected_revision,
    const std::optional<std::string>& expected_economics_reference,
    const OwnerEconomicsWire& economics);

// The common tail: binding rules and its agreement with the client, a fresh
// request id, the installation's signature, the request bytes (TooLarge
// above 65,536), the intent, and the sealed, re-verified pending record.
CoreResult<PendingEconomics> sign_economics_request(const InstallationSigner& client,
                                                           RandomSource& random,
                                                           std::uint64_t now,
                                                           const EconomicsBinding& binding,
                                                           std::string_view operation,
                                                           Json payload);

// The value's `signature` member: a string that decodes to 64 bytes
// (Signature otherwise), over the canonical signing bytes (Encoding when
// they cannot be formed), verified strictly through the process memo
// (Signature when it does not verify).
CoreStatus verify_json_signature(const Json& value, const Ed25519PublicKey& key);

}  // namespace bw
