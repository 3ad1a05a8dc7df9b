#pragma once
// What a profile was admitted with, apart from the records its load returns:
// small enough for the handle and every caller that only passes it along.

#include <optional>
#include <string>

#include "profile/signed_records/identity_binding.h"

namespace bw {

class UserProtection;

// What the load records in the snapshot beside the row: the account the
// profile's credentials belong to, when known, and the issuer that saved
// provider-context records must name (the service's setting; without it a
// pending context record never verifies).
struct ProfileSnapshotContext {
  std::optional<std::string> account_id;
  std::string context_issuer;
};

// What a profile was admitted with: the installation it must still belong
// to, the current user's protection that opens its custody blob (it must
// outlive every call that is given it), and the snapshot's context.
struct ProfileAdmission {
  IdentityBinding binding;
  const UserProtection* protection = nullptr;
  ProfileSnapshotContext context;
};

}  // namespace bw
