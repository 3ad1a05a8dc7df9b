// The fake listing service's recoveries: each recorded reply sent again byte
// for byte, or the tombstone of a request that never reached it.
#include "testing/fake_service/listing_script.h"

#include <utility>

#include "core/listing_update/stage_names.h"
#include "core/protocol/service_identity.h"
#include "testing/fake_service/listing_replies.h"
#include "testing/fake_service/request_members.h"

namespace bw::testing {
namespace {

// The exact reply recorded for `request_id`, sent again without recording
// it once more; a conflict with `unknown` when nothing was recorded.
ServiceAnswer recorded_answer(const FakeService& fake, std::string_view request_id, std::string unknown) {
  auto reply = fake.recorded_reply(request_id);
  if (!reply) return conflict(std::move(unknown));
  return ServiceAnswer::exact(std::move(*reply));
}

}  // namespace

void FakeListingService::answer_recoveries(FakeService& service, std::shared_ptr<State> state) {
  // A challenge, recommendation or permit of the listing-update protocol
  // recovered: its recorded reply byte for byte, else the tombstone that
  // says the original never reached the service. Other protocols' requests
  // go to the pricing protocol's own answer.
  service.on(kOpRecover, [state](const ServiceCall& call, FakeService& fake) {
    if (text(call.request, "protocol") != kListingUpdateProtocol) {
      return FakeService::pricing_recover_responder()(call, fake);
    }
    const Json& payload = payload_of(call);
    const std::string original_id = text(payload, "original_request_id");
    if (auto recorded = fake.recorded_reply(original_id)) return ServiceAnswer::exact(std::move(*recorded));
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto issued = session_binding(state->scenario.session, state->scenario.issued_session);
    if (!issued) return session_not_issued();
    const Binding& session = *issued;
    Json reply = fake.reply_frame(call, kTypListingTombstone);
    reply["protocol"] = std::string(kListingUpdateProtocol);
    reply["account_id"] = session.account_id;
    reply["client_id"] = session.client_id;
    reply["startup_nonce"] = session.startup_nonce;
    reply["request_id"] = original_id;
    reply["request_intent"] = text(payload, "original_intent");
    reply["expires_at"] = call.now + 1;
    reply["decision"] = "denied";
    reply["reason"] = "original_request_not_recorded";
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  // The claim's own reply, exactly as first sent, for the execution and the
  // claim request it names; nothing else is granted by a recovery.
  service.on(kOpClaimRecover, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::string claim_request_id;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto found = state->executions.find(text(payload, "execution_id"));
      if (found == state->executions.end()) return conflict("control_execution_unknown");
      const Execution& execution = found->second;
      if (execution.claim_request_id.empty() ||
          text(payload, "request_digest") != execution.claim_request_digest) {
        return conflict("control_claim_unknown");
      }
      claim_request_id = execution.claim_request_id;
    }
    return recorded_answer(fake, claim_request_id, "control_claim_unknown");
  });

  // The first settlement's reply for the execution and claim it names.
  service.on(kOpSettlementRecover, [state](const ServiceCall& call, FakeService& fake) {
    const Json& payload = payload_of(call);
    std::string settle_request_id;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto found = state->executions.find(text(payload, "execution_id"));
      if (found == state->executions.end()) return conflict("control_execution_unknown");
      const Execution& execution = found->second;
      if (execution.settle_request_id.empty() || text(payload, "claim_id") != execution.claim_id) {
        return conflict("control_listing_settlement_not_recorded");
      }
      settle_request_id = execution.settle_request_id;
    }
    return recorded_answer(fake, settle_request_id, "control_listing_settlement_not_recorded");
  });

  // Both closings' first replies, byte for byte, for their recovery.
  for (std::string_view name : {kOpAttemptNotAppliedRecover, kOpObservedAfterUnknownRecover}) {
    service.on(name, [state](const ServiceCall& call, FakeService& fake) {
      const Json& payload = payload_of(call);
      std::string closing_request_id;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        const auto found = state->executions.find(text(payload, "execution_id"));
        if (found == state->executions.end()) return conflict("control_execution_unknown");
        closing_request_id = found->second.closing_request_id;
      }
      if (closing_request_id.empty()) return conflict("control_unknown_resolution_inconclusive");
      return recorded_answer(fake, closing_request_id, "control_unknown_resolution_inconclusive");
    });
  }
}

}  // namespace bw::testing
