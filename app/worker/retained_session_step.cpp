/*
 * Brings the running account session in line with the one the profile stores: a failed or empty
 * read closes it, a stored one goes to the check-in callback.
 */
#include "app/worker/retained_session_step.h"

#include "app/account/session/session_restore.h"
#include "profile/operations/session/retained_account_session.h"

namespace bw {

void close_account_session(AccountRuntime& account) {
  AccountSession& session = account.session;
  // A client without a session id, or an id without a client, still gets closed.
  if (!session.client && !session.identity.session_id) return;
  end_account_session(account);
  if (account.shared_status) end_session(session, *account.shared_status);
}

StorageStatus keep_retained_session(RetainedSessionStep& step, ProfileHandle& handle, std::uint64_t generation) {
  auto read = read_retained_account_session(handle, generation);
  if (!read) {
    // A session the profile can no longer be shown to keep is not run on.
    close_account_session(step.account);
    return Err{read.error()};
  }
  // A successful read that holds no session is no error: the caller gets success after the close.
  if (!*read) {
    close_account_session(step.account);
    return Ok<StorageError>();
  }
  if (!step.check_in) return Ok<StorageError>();
  return step.check_in((*read)->session);
}

}  // namespace bw
