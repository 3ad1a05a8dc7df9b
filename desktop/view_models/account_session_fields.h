#pragma once
// The account session as the Settings page shows it beside Sign in: whether
// someone is signed in, for which account, and whether the last check-in
// verified the connection. It follows the shared status on every tick, so
// the state stays on the page after the status line has moved on.

#include <QString>

#include "app/interfaces/worker_views.h"
#include "desktop/window_model.h"

namespace bw {

// "Not signed in.", or "Signed in as account <id>." followed by whether the
// account connection is verified.
QString account_session_sentence(const SharedStatus& shared);

// The account's latest sentence (a check-in, an ended session, a refused
// sign-in), or nothing while it is only the placeholder of a worker without
// a profile: the page is shown over an open profile and must not ask for one.
QString account_session_detail(const SharedStatus& shared);

void apply_account_session_fields(SettingsModel& settings, const SharedStatus& shared);

// An open profile with saved keys and no account session (never signed in,
// or a saved session not restored a second time in one run): Turn On, the
// refresh for Review, Overview's snapshot and the Market feed wait for a
// sign-in, and their pages offer it.
void show_sign_in_needed(ShellModel& shell, const SharedStatus& shared);

// The sign-in's sentence says the session is still being checked. Once the
// check verified it (as the session line beside Sign in then says), the
// status line says so too; every other sentence is left as it is.
inline constexpr const char* kSignedInVerifiedText =
    "Signed in. The account session was checked and the account connection is verified.";
void agree_sign_in_status(ShellModel& shell, const SharedStatus& shared);

}  // namespace bw
