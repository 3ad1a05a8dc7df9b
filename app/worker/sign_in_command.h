#pragma once
// The owner's Sign in on the open profile: the session-start exchange with
// the maker's service, the new session kept in the profile's installation
// identity, then installed as a restore installs a saved one, so that the
// next tick checks it in. Pricing stays paused until that check succeeds.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/account/account_tick.h"
#include "app/account/session/session_start.h"
#include "app/interfaces/window_texts.h"
#include "app/interfaces/worker_commands.h"
#include "app/worker/profile_worker.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

inline constexpr std::string_view kSignInUnavailableText =
    "The maker's service could not be reached. Nothing was changed; try signing in again.";
inline constexpr std::string_view kSignInRefusedText =
    "The maker's service did not accept the sign-in. Nothing was changed.";
inline constexpr std::string_view kSignInNeedsCredentialsText =
    "Add your MiningRigRentals API credentials before signing in. Nothing was sent.";

// "This installation is not approved yet. Approve installation <id> ...".
std::string sign_in_not_approved_text(std::string_view installation_id);
// The unavailable sentence, with the service's wait when it gave one.
std::string sign_in_unavailable_text(const std::optional<std::uint64_t>& retry_after_seconds);

using SessionStart = std::function<Result<StartedAccountSession, SessionStartError>(
    ServiceApi& service, const TrustedKeySet& service_keys, const InstallationIdentity& identity)>;

// What a sign-in reaches beyond the account runtime.
struct SignInEnvironment {
  // The exchange; empty: start_account_session with the deployment's issuer
  // on the worker's clock and the runtime's random source.
  SessionStart start;
};

bool is_sign_in_command(const AccountCommand& command);

// The installation id the running session signs as; empty without one.
std::string session_installation_id(const AccountSession& session);

struct SignInParts {
  AccountRuntime& account;  // its service, random source and session
  ProfileWorker& worker;    // its shared status and service keys
  ProfileHandle& handle;    // the open, admitted profile
  bool credentials_present = false;
  const Clock& clock;
  const SignInEnvironment& environment;
};

// Every outcome the owner can act on is published as a status text; a
// failure to read the identity or to keep the session is returned, so that
// the profile error's own text is shown. A running session is ended before
// the exchange.
StorageStatus run_sign_in_command(SignInParts parts);

}  // namespace bw
