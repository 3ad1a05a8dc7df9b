#include "testing/fake_service/listing_replies.h"

#include <utility>

#include "core/listing_update/stage_names.h"
#include "core/protocol/service_identity.h"
#include "testing/fake_service/request_members.h"

namespace bw::testing {

const Json& payload_of(const ServiceCall& call) { return member(call.request, "payload"); }

ServiceAnswer malformed() { return ServiceAnswer::refusal(400, "control_request_malformed"); }
ServiceAnswer conflict(std::string code) { return ServiceAnswer::refusal(409, std::move(code)); }

Json listing_frame(const ServiceCall& call, const FakeService& fake, const Binding& binding,
                   std::string_view typ, bool full) {
  Json reply = fake.reply_frame(call, typ);
  reply["protocol"] = std::string(kListingUpdateProtocol);
  reply["account_id"] = binding.account_id;
  reply["client_id"] = binding.client_id;
  reply["session_id"] = binding.session_id;
  reply["activation_epoch"] = binding.activation_epoch;
  reply["startup_nonce"] = binding.startup_nonce;
  reply["provider"] = binding.provider;
  reply["rig_id"] = binding.rig_id;
  reply["generation"] = binding.generation;
  if (full) {
    reply["provider_userid"] = binding.provider_userid;
    reply["proof_id"] = binding.proof_id;
    reply["premium_id"] = binding.premium_id;
    reply["context_id"] = binding.context_id;
    reply["observation_digest"] = binding.observation_digest;
    reply["policy_digest"] = binding.policy_digest;
  }
  return reply;
}

}  // namespace bw::testing
