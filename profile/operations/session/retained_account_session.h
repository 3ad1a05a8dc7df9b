#pragma once
// The account session the installation keeps across restarts, read from the
// custody copy of the identity document in the profile row, for the account
// tick and the pricing readiness summary.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/identity/installation_identity.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

struct RetainedSessionRead {
  RetainedAccountSession session;
  std::array<std::uint8_t, 32> digest{};  // retained_account_session_digest of the session
};

// The snapshot read through the handle (its failure passes on); Conflict
// unless its generation is `generation`; the custody blob unprotected and
// read as an identity document (Platform with the failing kind); nothing
// when the identity keeps no session.
StorageResult<std::optional<RetainedSessionRead>> read_retained_account_session(ProfileHandle& handle,
                                                                                std::uint64_t generation);

}  // namespace bw
