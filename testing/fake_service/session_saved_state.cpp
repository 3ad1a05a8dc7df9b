// The fake sign-in side's granted session as a value, for a service that is
// started again on what it kept.
#include <utility>

#include "testing/fake_service/saved_state_fields.h"
#include "testing/fake_service/session_start_script.h"

namespace bw::testing {

Json FakeSessionStartService::saved_state() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->issued) return nullptr;
  const IssuedSession& issued = *state_->issued;
  return {{"account_id", issued.account_id},
          {"session_id", issued.session_id},
          {"activation_epoch", issued.activation_epoch},
          {"startup_nonce", issued.startup_nonce},
          {"client_id", issued.client_id}};
}

bool FakeSessionStartService::restore_state(const Json& saved) {
  std::optional<IssuedSession> issued;
  if (!saved.is_null()) {
    IssuedSession session;
    if (!saved.is_object() || !read_text(saved, "account_id", session.account_id) ||
        !read_text(saved, "session_id", session.session_id) ||
        !read_count(saved, "activation_epoch", session.activation_epoch) ||
        !read_text(saved, "startup_nonce", session.startup_nonce) ||
        !read_text(saved, "client_id", session.client_id)) {
      return false;
    }
    issued = std::move(session);
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->issued = std::move(issued);
  state_->last_startup_nonce = state_->issued ? std::optional(state_->issued->startup_nonce) : std::nullopt;
  return true;
}

}  // namespace bw::testing
