#include "testing/fake_service/premium_script.h"

#include <utility>

#include "core/premium/premium_open.h"
#include "core/premium/premium_scope.h"

namespace bw::testing {

FakePremiumService::FakePremiumService(FakeService& service, PremiumSession session)
    : state_(std::make_shared<State>()) {
  state_->session = std::move(session);
  std::shared_ptr<State> state = state_;
  service.on("premium_open", [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = call.request.contains("payload") ? call.request["payload"] : Json();
    if (!payload.is_object() || !payload.contains("scope") || !payload.contains("provider")) {
      return ServiceAnswer::refusal(400, "control_request_malformed");
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    PremiumSession known = state->session;
    if (!take_issued_session(known)) return ServiceAnswer::refusal(403, "control_session_invalid");
    const std::string number = std::to_string(++state->issued);
    Json reply = fake.reply_frame(call, kPremiumReceiptTyp);
    reply["protocol"] = std::string(kPremiumOpenProtocol);
    reply["account_id"] = known.account_id;
    reply["client_id"] = known.client_id;
    reply["startup_nonce"] = known.startup_nonce;
    reply["request_intent"] = call.request_digest;
    reply["expires_at"] = call.now + known.lifetime_seconds;
    reply["purpose"] = std::string(kPremiumReceiptPurpose);
    reply["provider"] = payload["provider"];
    reply["scope"] = payload["scope"];
    reply["premium_id"] = "premium-" + std::string(10 - number.size(), '0') + number;
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

std::uint64_t FakePremiumService::issued() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->issued;
}

}  // namespace bw::testing
