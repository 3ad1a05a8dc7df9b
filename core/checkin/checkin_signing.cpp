#include "core/checkin/checkin_signing.h"

#include <array>

#include "core/controller/controller_shared.h"
#include "core/json/canonical_json.h"
#include "core/protocol/request_envelope.h"
#include "core/protocol/signature_text.h"
#include "core/checkin/market_demand.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "core/protocol/request_id.h"

namespace bw {
namespace {


}  // namespace

bool is_valid_capability_set(std::span<const std::string> capabilities) {
  if (capabilities.empty() || capabilities.size() > kMaxCapabilities) return false;
  for (const std::string& capability : capabilities) {
    if (capability.empty() || capability.size() > kMaxCapabilityBytes) return false;
    for (const char c : capability) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  return true;
}

Json checkin_request_to_value(const CheckinRequest& r) {
  Json payload = Json::object();
  if (r.payload.accept_capability) payload["accept_capability"] = *r.payload.accept_capability;
  if (r.payload.market_demand) {
    const MarketDemandIntent& d = *r.payload.market_demand;
    Json demand = Json::object();
    demand["protocol"] = d.protocol;
    demand["automation_revision"] = d.automation_revision;
    demand["stop_generation"] = d.stop_generation;
    demand["policy_digest"] = d.policy_digest;
    demand["context_id"] = d.context_id;
    demand["observation_digest"] = d.observation_digest;
    serialize_cohorts_field(demand, d.cohorts);
    payload["market_demand"] = std::move(demand);
  }
  Json v = request_envelope_value(r);
  v["payload"] = std::move(payload);
  return v;
}

CheckinResult<std::string> checkin_request_intent(const CheckinRequest& request) {
  auto bytes = canonical_signing_bytes(checkin_request_to_value(request));
  if (!bytes) return Err{CheckinFailure::Malformed};
  return sha256_hex(*bytes);
}

CheckinResult<CheckinRequest> build_checkin_request(const InstallationSigner& signer,
                                                    std::span<const std::string> capabilities,
                                                    std::uint64_t now,
                                                    const std::optional<MarketDemandIntent>& demand,
                                                    RandomSource& random) {
  if (!is_valid_capability_set(capabilities)) return Err{CheckinFailure::Mismatch};
  if (!is_lower_hex(signer.session_id(), 32) || signer.activation_epoch() == 0 ||
      signer.activation_epoch() > kMaxSignedU64) {
    return Err{CheckinFailure::Mismatch};
  }
  if (now == 0 || now > kMaxSignedU64) return Err{CheckinFailure::Mismatch};
  if (demand && !is_valid_market_demand(*demand)) return Err{CheckinFailure::Mismatch};

  CheckinRequest request;
  request.session_id = signer.session_id();
  request.activation_epoch = signer.activation_epoch();
  request.operation = std::string(kCheckinOperation);
  request.issued_at = now;
  request.payload.accept_capability = std::string(kCheckinCapability);
  request.payload.market_demand = demand;

  // Sized with stand-ins of the drawn id and the signature, before any draw.
  request.request_id = std::string(kControllerRequestIdLength, 'A');
  request.signature = std::string(kSignatureTextLength, 'A');
  if (auto sized = write_checkin_request(request); !sized) {
    return Err{sized.error() == CheckinWriteFailure::TooLarge ? CheckinFailure::TooLarge
                                                              : CheckinFailure::Malformed};
  }

  auto id = draw_request_id(random);
  if (!id) return Err{CheckinFailure::NoEntropy};
  request.request_id = std::move(*id);
  request.signature.clear();
  auto message = canonical_signing_bytes(checkin_request_to_value(request));
  if (!message) return Err{CheckinFailure::Malformed};
  request.signature = encode_signature_text(signer.sign(*message));
  return request;
}

}  // namespace bw
