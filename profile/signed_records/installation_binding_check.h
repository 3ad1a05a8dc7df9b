#pragma once
// The check that a loaded profile still belongs to the installation it was
// admitted with: the profile row's custody blob (the installation identity
// document, protected for the current user) is opened again and the binding
// derived from its signing key must equal the expected one.

#include <cstdint>
#include <span>

#include "platform/protect/user_protection.h"
#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"

namespace bw {

// Every failure is Binding: a blob the current user cannot open (a profile
// copied from another account, say), a document that does not read, or a
// key whose binding differs. Nothing is cached: each call opens the blob
// again, and the opened document is wiped when the call returns.
ProfileStatus verify_installation_binding(const UserProtection& protection,
                                          std::span<const std::uint8_t> custody_blob,
                                          const IdentityBinding& expected);

}  // namespace bw
