/*
 * Runs the owner's sign-in in a fixed order: credentials are checked, the identity is read, a
 * running session is ended, the exchange is made, and its result is saved in the profile before it
 * is installed in the account runtime. Refusals and an unreachable service end as a status text
 * with an ok result, while storage errors go back to the caller. The text helpers serve those
 * refusals.
 */
#include "app/worker/sign_in_command.h"

#include <utility>
#include <vector>

#include "app/account/session/session_restore.h"
#include "core/checkin/checkin_request.h"
#include "core/protocol/service_identity.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/operations/session/retained_session_commit.h"

namespace bw {
namespace {

void publish_sign_in(SharedStatusCell& shared, std::string text) {
  shared.update([&](SharedStatus& s) { s.status_text = std::move(text); });
}

// Only two kinds have a sentence of their own; the other three share the refused text. The switch
// names each kind and has no default, so a new kind has to be placed here on purpose.
std::string failure_text(const SessionStartError& error, std::string_view installation_id) {
  switch (error.kind) {
    case SessionStartFailure::NotApproved: return sign_in_not_approved_text(installation_id);
    case SessionStartFailure::Unavailable: return sign_in_unavailable_text(error.retry_after_seconds);
    case SessionStartFailure::Denied:
    case SessionStartFailure::InvalidReply:
    case SessionStartFailure::InvalidLocalState: break;
  }
  return std::string(kSignInRefusedText);
}

}  // namespace

std::string sign_in_not_approved_text(std::string_view installation_id) {
  return "This installation is not approved yet. Approve installation " + std::string(installation_id) +
         " in your account on the maker's site, then sign in again.";
}

std::string sign_in_unavailable_text(const std::optional<std::uint64_t>& retry_after_seconds) {
  std::string text(kSignInUnavailableText);
  if (retry_after_seconds) {
    const std::uint64_t seconds = *retry_after_seconds;
    // A wait of 1 reads "1 second"; 0 and 30 both take the plural.
    text += " The service asked to wait " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
            " first.";
  }
  return text;
}

bool is_sign_in_command(const AccountCommand& command) {
  return std::holds_alternative<account_command::SignIn>(command);
}

// The id is derived from the signer's public key, just as the failure path below derives it from
// the identity, so the same key gives the same id in both places.
std::string session_installation_id(const AccountSession& session) {
  if (!session.client) return {};
  return derive_identity_binding(session.client->signer().public_key()).installation_id;
}

StorageStatus run_sign_in_command(SignInParts parts) {
  // Without a status cell no outcome could be shown to the owner, so the command is rejected
  // before anything is touched.
  if (!parts.worker.shared_status) return storage_error(StorageErrorKind::InvalidRequest);
  SharedStatusCell& shared = *parts.worker.shared_status;
  AccountRuntime& account = parts.account;
  if (!account.shared_status) account.shared_status = parts.worker.shared_status;
  if (!parts.credentials_present) {
    publish_sign_in(shared, std::string(kSignInNeedsCredentialsText));
    return Ok<StorageError>();
  }
  // Read before the running session is ended: if the identity cannot be read, the command returns
  // with that session still in place.
  BW_TRY(auto identity, read_installation_identity(parts.handle));

  // The owner asked for a new session: the running one ends first.
  if (account.session.client) {
    end_account_session(account);
    end_session(account.session, shared);
  }
  if (account.service == nullptr) {
    publish_sign_in(shared, sign_in_unavailable_text(std::nullopt));
    return Ok<StorageError>();
  }
  if (account.random == nullptr) account.random = &system_random();
  const TrustedKeySet& keys = parts.worker.service_keys;
  auto started = parts.environment.start
                     ? parts.environment.start(*account.service, keys, identity)
                     : start_account_session(*account.service, keys, identity, kServiceIssuer, parts.clock,
                                             *account.random);
  if (!started) {
    const IdentityBinding binding = derive_identity_binding(identity.signing_key.public_key());
    publish_sign_in(shared, failure_text(started.error(), binding.installation_id));
    return Ok<StorageError>();
  }

  // The started session's texts are moved out here, so the code below must work from the retained
  // value.
  auto retained = build_retained_account_session(std::move(started->account_id), std::move(started->startup_nonce),
                                                 std::move(started->session_id), started->activation_epoch);
  if (!retained) {
    publish_sign_in(shared, std::string(kSignInRefusedText));
    return Ok<StorageError>();
  }
  // Kept before it is used: a session the profile does not hold would be
  // lost on the next open.
  BW_TRY_STATUS(commit_retained_session(parts.handle, *retained));

  AccountSession& session = account.session;
  // Capabilities that are already set are kept, even an empty list; only an unset value gets the
  // check-in capability.
  if (!session.capabilities) session.capabilities = std::vector<std::string>{std::string(kCheckinCapability)};
  SessionRestoreParts install{shared,         account.schedule,
                              *account.service, keys,
                              kServiceIssuer, monotonic_whole_seconds(parts.clock.monotonic()),
                              {}};
  // Its client is the one the tick checks in with.
  (void)install_account_session(session, *retained, identity, install, kSignedInText);
  // This session is the run's own: a later open keeps it running instead of
  // restoring it again.
  session.restore_marker = retained_session_marker(*retained);
  // Raised only once a session is installed; the earlier returns publish their text and leave this
  // flag as it was.
  parts.worker.published_state_changed = true;
  return Ok<StorageError>();
}

}  // namespace bw
