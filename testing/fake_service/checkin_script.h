#pragma once
// The session check-in side of the fake service: each "heartbeat" is
// answered from a queue of scripted outcomes (ready-until, session state,
// commands, transfers), the last one repeating once the queue is spent.
// Refusals (401, 503 with retry-after) go through FakeService::fail_next.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/session_start_script.h"

namespace bw::testing {

struct CheckinOutcome {
  // ready_until = the service's now + this; none leaves it out.
  std::optional<std::uint64_t> ready_for_seconds = 120;
  std::string session_state = "active";  // active, ended, transferring
  std::vector<Json> commands;
  std::vector<Json> transfers;
  // True: the capability the request asked for is accepted.
  bool accept_capability = true;
};

class FakeCheckinService {
 public:
  // Installs the responder of "session_checkin".
  explicit FakeCheckinService(FakeService& service, CheckinOutcome standing = {});

  void answer_next(CheckinOutcome outcome);
  // From here on, a check-in while `issued` names no granted session is
  // refused with 403 "control_session_invalid", as a service that does not
  // know the session (renewed, or restored from before the sign-in)
  // refuses it; the application then asks the owner to sign in again.
  void follow_sign_ins(IssuedSessionSource issued);
  std::size_t checkins() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::deque<CheckinOutcome> queued;
    CheckinOutcome standing;
    std::size_t checkins = 0;
    IssuedSessionSource issued;
  };
  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
