/*
 * Maps the worker's shared status onto the settings and shell models. Two functions build texts,
 * apply_account_session_fields writes them together with the signed-in flag, and the other two
 * adjust the shell from its own state and the shared one.
 */
#include "desktop/view_models/account_session_fields.h"

#include <string>

#include "app/interfaces/no_profile_views.h"
#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"

namespace bw {

QString account_session_sentence(const SharedStatus& shared) {
  if (!shared.account_session) return QStringLiteral("Not signed in.");
  std::string text = shared.account_label.empty() ? "Signed in." : "Signed in as account " + shared.account_label + ".";
  text += shared.account_verified
              ? " The account connection is verified."
              : " The account connection is not verified yet; pricing stays paused until it is.";
  return text_of(text);
}

QString account_session_detail(const SharedStatus& shared) {
  if (shared.status_text == kNoProfileAccountText) return {};
  return QString::fromUtf8(shared.status_text.data(), static_cast<qsizetype>(shared.status_text.size()));
}

void apply_account_session_fields(SettingsModel& settings, const SharedStatus& shared) {
  settings.set_account_signed_in(shared.account_session);
  settings.set_account_session_text(account_session_sentence(shared));
  settings.set_account_session_detail(account_session_detail(shared));
}

void show_sign_in_needed(ShellModel& shell, const SharedStatus& shared) {
  // The profile and key state are read from the shell, so both must be up to date there before
  // this runs.
  shell.set_sign_in_needed(shell.profile_open() && shell.credentials_saved() && !shared.account_session);
}

void agree_sign_in_status(ShellModel& shell, const SharedStatus& shared) {
  // The status line is replaced just while it still shows the exact sign-in sentence, so a
  // different message is not overwritten.
  if (shared.account_session && shared.account_verified &&
      shell.status_text() == QString::fromUtf8(kSignedInText.data(), static_cast<qsizetype>(kSignedInText.size()))) {
    shell.set_status_text(QString::fromUtf8(kSignedInVerifiedText));
  }
}

}  // namespace bw
