#pragma once
// The installation the demonstration's service accepts requests from. The
// maker's service knows an installation by the identity binding it presents
// (installation_id and public_key_b64) when the owner approves it; the demo
// takes that binding from the demonstration profile, where the program
// names it in the clear in its initialization intent, and checks it the way
// every reader of a binding does: the id must be the one derived from the key.

#include <optional>
#include <string>

#include "core/protocol/installation_signer.h"

namespace bw::testing {

// The key, or none when the folder holds no profile yet or its binding
// does not check.
std::optional<Ed25519PublicKey> read_enrolled_installation(const std::string& profile_folder);

// The key of the binding the owner approved for an earlier installation,
// kept in `file` as the object {"installation_id","public_key_b64"} (the
// demonstration's upgrade writes it, since the earlier profile keeps its
// identity protected); none when it is missing or does not check.
std::optional<Ed25519PublicKey> read_approved_installation(const std::string& file);

}  // namespace bw::testing
