#pragma once
// Fixed keys for tests: the RFC 8032 section 7.1 test keys. TEST 1 plays the
// maker's service, TEST 2 this installation. Never used outside tests.

#include <string>

#include "core/protocol/installation_signer.h"

namespace bw::testing {

inline constexpr const char* kServiceSeedHex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr const char* kServicePublicHex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr const char* kInstallationSeedHex =
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline constexpr const char* kInstallationPublicHex =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// The identifier the service's key is known by in the trusted key set.
inline constexpr const char* kServiceKeyId = "brackenway-ed25519-v1";
// A session identifier and epoch for the test installation signer.
inline constexpr const char* kTestSessionId = "0123456789abcdef0123456789abcdef";
inline constexpr std::uint64_t kTestActivationEpoch = 7;

const Ed25519KeyPair& service_key();
const Ed25519KeyPair& installation_key();
// The installation key bound to kTestSessionId and kTestActivationEpoch.
const InstallationSigner& installation_signer();

// Signs `message` with the service key and returns the 86-character signature text.
std::string service_signature_text(std::string_view message);

}  // namespace bw::testing
