#pragma once
// On every readiness summary: the account session the open profile keeps
// in its installation identity, read again at the generation the summary
// works with. A kept session is checked in (restored once in a run, or kept
// running); a profile that keeps none, or whose kept session cannot be
// read, has no account session running.

#include <cstdint>
#include <functional>

#include "app/account/account_tick.h"
#include "platform/identity/installation_identity.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

struct RetainedSessionStep {
  AccountRuntime& account;
  // Checks a kept session in (`check_in_account_session`); its failure is
  // the installation identity's. Empty while nothing can check in (no
  // service or no status cell): a kept session is then left as it is.
  std::function<StorageStatus(const RetainedAccountSession&)> check_in;
};

// A failed read (Conflict when the profile is no longer at `generation`)
// closes the running session and is the result; so is a check-in's
// failure to load the identity.
StorageStatus keep_retained_session(RetainedSessionStep& step, ProfileHandle& handle, std::uint64_t generation);

// Ends the running session (`end_account_session`) and clears the account
// the status cell names; nothing when no session runs, so the last
// verified time and label of a session that ended stay for the owner.
void close_account_session(AccountRuntime& account);

}  // namespace bw
