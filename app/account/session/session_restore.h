#pragma once
// Restoring the retained account session of a profile into a check-in
// client, and ending the session. A restored session checks in on the next
// tick; the same retained session is restored at most once per run. A
// sign-in installs its new session through the same path.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/account/session/checkin_schedule.h"
#include "app/account/session/account_session.h"
#include "app/account/session/session_checkin.h"
#include "platform/identity/installation_identity.h"
#include "profile/profile_error.h"

namespace bw {

inline constexpr std::string_view kSessionAlreadyCheckedInText =
    "The saved account session was already checked in during this run and is not active. Sign in again "
    "explicitly.";
inline constexpr std::string_view kSessionBindFailedText =
    "The saved account session could not be bound to this installation. Sign in again explicitly.";
inline constexpr std::string_view kSessionClientFailedText =
    "The saved account session could not be checked. Sign in again explicitly.";
inline constexpr std::string_view kSessionRestoredText =
    "The saved account approval was restored and the session is being checked. Pricing stays paused until that "
    "fresh check succeeds.";

enum class SessionRestore : std::uint8_t {
  KeptRunning,       // the running session is that retained session
  AlreadyCheckedIn,  // restored earlier in this run; not restored again
  BindFailed,
  ClientFailed,
  Restored,
};

// What identifies one retained session for the restore marker: SHA-256 over
// its four members with their lengths.
std::array<std::uint8_t, 32> retained_session_marker(const RetainedAccountSession& retained);

// Drops the client, the retained session id and start-up nonce and the
// prepared extension review; clears the signed-in flag, account-ready, the
// ready-until time and the label (skipped while the lock is poisoned). The
// restore marker stays for the rest of the run.
void end_session(AccountSession& session, SharedStatusCell& shared);

struct SessionRestoreParts {
  SharedStatusCell& shared;
  CheckinSchedule& schedule;
  ServiceApi& service;
  const TrustedKeySet& service_keys;
  std::string_view issuer;
  std::uint64_t now = 0;  // the schedule's clock
  // Loads the profile's installation identity; only called when a client
  // is to be made.
  std::function<ProfileResult<InstallationIdentity>()> load_identity;
};

// Every outcome is published as a status text; only a failure to load the
// installation identity is returned.
ProfileResult<SessionRestore> check_in_account_session(AccountSession& session,
                                                       const RetainedAccountSession& retained,
                                                       SessionRestoreParts& parts);

// The install path of a restore and of a sign-in: binds the installation's
// signer to `retained`, makes the session's check-in client, takes the
// session's identity, has the schedule check in on its next tick and marks
// the account signed in but not yet verified, with `installed_text` as the
// status. A failure publishes its text and leaves no client. `session` must
// hold no client (end it first).
SessionRestore install_account_session(AccountSession& session, const RetainedAccountSession& retained,
                                       const InstallationIdentity& identity, SessionRestoreParts& parts,
                                       std::string_view installed_text);

}  // namespace bw
