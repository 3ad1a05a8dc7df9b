/*
 * Plays the service's side of the session check-in by installing one responder for
 * "session_checkin". That responder takes the front queued outcome, or the standing one when the
 * queue is empty, and turns it into a signed reply. Test and responder meet in one shared state,
 * guarded by its mutex, so outcomes can be queued while requests are being answered.
 */
#include "testing/fake_service/checkin_script.h"

#include <utility>

namespace bw::testing {

FakeCheckinService::FakeCheckinService(FakeService& service, CheckinOutcome standing)
    : state_(std::make_shared<State>()) {
  state_->standing = std::move(standing);
  // The responder holds its own reference, so the state outlives this object if the service still
  // calls it.
  std::shared_ptr<State> state = state_;
  service.on("session_checkin", [state](const ServiceCall& call, FakeService& fake) {
    CheckinOutcome outcome;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Refused before anything is counted or taken, so the queued outcome stays for the next
      // accepted check-in.
      if (state->issued && !state->issued()) return ServiceAnswer::refusal(403, "control_session_invalid");
      ++state->checkins;
      if (state->queued.empty()) {
        outcome = state->standing;
      } else {
        outcome = std::move(state->queued.front());
        state->queued.pop_front();
      }
    }
    Json reply = fake.reply_frame(call, "brackenway_session_checkin");
    reply["request_intent"] = call.request_digest;
    const Json& payload = call.request.contains("payload") ? call.request["payload"] : Json();
    const bool asked = payload.is_object() && payload.contains("accept_capability") &&
                       payload["accept_capability"].is_string();
    // Absent optional members are left out: the signature covers the tree
    // without them.
    if (outcome.accept_capability && asked) {
      reply["accepted_capability"] = payload["accept_capability"];
    }
    if (outcome.ready_for_seconds) reply["ready_until"] = call.now + *outcome.ready_for_seconds;
    reply["session_state"] = outcome.session_state;
    reply["commands"] = Json(outcome.commands);
    reply["transfers"] = Json(outcome.transfers);
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

void FakeCheckinService::follow_sign_ins(IssuedSessionSource issued) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->issued = std::move(issued);
}

void FakeCheckinService::answer_next(CheckinOutcome outcome) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queued.push_back(std::move(outcome));
}

std::size_t FakeCheckinService::checkins() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->checkins;
}

}  // namespace bw::testing
