#include "app/account/session/session_restore.h"

#include <string>
#include <utility>

#include "app/interfaces/no_profile_views.h"
#include "core/util/sha.h"

namespace bw {
namespace {

void append_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

bool same_running_session(const AccountSession& session, const RetainedAccountSession& retained,
                          SharedStatusCell& shared) {
  if (!session.client) return false;
  const SessionIdentity& identity = session.identity;
  if (identity.session_id != retained.session_id || identity.activation_epoch != retained.activation_epoch ||
      identity.startup_nonce != retained.startup_nonce) {
    return false;
  }
  const auto copy = shared.copy();
  return copy && copy->account_label == retained.account_id;
}

void set_text(SharedStatusCell& shared, std::string_view text) {
  shared.update([&](SharedStatus& s) { s.status_text = std::string(text); });
}

}  // namespace

std::array<std::uint8_t, 32> retained_session_marker(const RetainedAccountSession& retained) {
  std::string bytes;
  append_field(bytes, retained.account_id);
  append_field(bytes, retained.startup_nonce);
  append_field(bytes, retained.session_id);
  append_field(bytes, std::to_string(retained.activation_epoch));
  return sha256(bytes);
}

void end_session(AccountSession& session, SharedStatusCell& shared) {
  session.client.reset();
  session.identity.session_id.reset();
  session.identity.startup_nonce.reset();
  session.prepared_review.reset();
  shared.update([](SharedStatus& s) {
    s.account_session = false;
    s.account_verified = false;
    s.account_ready_until.reset();
    s.account_last_verified.reset();
    s.account_label.clear();
  });
}

ProfileResult<SessionRestore> check_in_account_session(AccountSession& session,
                                                       const RetainedAccountSession& retained,
                                                       SessionRestoreParts& parts) {
  const auto marker = retained_session_marker(retained);
  if (same_running_session(session, retained, parts.shared)) {
    session.restore_marker = marker;
    return SessionRestore::KeptRunning;
  }
  if (session.client) end_session(session, parts.shared);
  if (session.restore_marker == marker) {
    parts.shared.update([](SharedStatus& s) {
      if (s.status_text == kNoProfileAccountText) s.status_text = std::string(kSessionAlreadyCheckedInText);
    });
    return SessionRestore::AlreadyCheckedIn;
  }
  session.restore_marker = marker;

  BW_TRY(auto identity, parts.load_identity());
  return install_account_session(session, retained, identity, parts, kSessionRestoredText);
}

SessionRestore install_account_session(AccountSession& session, const RetainedAccountSession& retained,
                                       const InstallationIdentity& identity, SessionRestoreParts& parts,
                                       std::string_view installed_text) {
  // The signer carries the installation hash: lease requests and their saved
  // records name the installation by it.
  const Ed25519KeyPair& key = identity.signing_key.key_pair();
  auto signer = bind_installation_signer(key, retained.session_id, retained.activation_epoch,
                                         installation_hash_of(key.public_key()));
  if (!signer) {
    set_text(parts.shared, kSessionBindFailedText);
    return SessionRestore::BindFailed;
  }
  auto client = create_checkin_client(std::move(*signer), session.capabilities.value_or(std::vector<std::string>{}),
                                      parts.service_keys, std::string(parts.issuer), parts.service);
  if (!client) {
    set_text(parts.shared, kSessionClientFailedText);
    return SessionRestore::ClientFailed;
  }
  session.client = std::move(*client);
  session.identity = {retained.startup_nonce, retained.session_id, retained.activation_epoch};
  parts.schedule.restore(parts.now);
  parts.shared.update([&](SharedStatus& s) {
    s.account_label = retained.account_id;
    s.account_session = true;
    s.account_verified = false;
    s.account_ready_until.reset();
    s.status_text = std::string(installed_text);
  });
  return SessionRestore::Restored;
}

}  // namespace bw
