// The service's signed rig-ownership replies: the provider challenge reply
// and the ownership observation, each checked against a fixed request of
// the test installation at a fixed time. An accepted reply echoes what was
// asked.
#include "core/ownership/ownership_observation.h"
#include "core/protocol/service_identity.h"
#include "fuzz/fuzz_check.h"
#include "testing/test_keys.h"

namespace {

constexpr std::uint64_t kNow = 1'800'000'000;

// Built on the first call and shared by reference from then on, so both reply checks and each
// input see the same request: rigs 11 and 102, issued at kNow.
const bw::PendingProviderChallenge& pending() {
  static const bw::PendingProviderChallenge p = [] {
    bw::PendingProviderChallenge made;
    made.request_id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
    made.session_id = bw::testing::kTestSessionId;
    made.activation_epoch = bw::testing::kTestActivationEpoch;
    made.purpose = "bind";
    made.rig_ids = {"11", "102"};
    made.issued_at = kNow;
    return made;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  static const bw::TrustedKeySet keys = bw::service_trusted_key_set(bw::testing::service_key().public_key());
  // A refusal here does not end the run: the same text goes on to the observation check below,
  // which needs nothing from this result.
  if (auto challenge = bw::verify_provider_challenge_reply(text, pending(), keys, bw::kServiceIssuer, kNow)) {
    FUZZ_CHECK(challenge->rig_ids == pending().rig_ids);
    FUZZ_CHECK(challenge->binding_purpose == pending().purpose);
    FUZZ_CHECK(challenge->expires_at > kNow);
  }
  // Filled in by hand, not taken from the reply above, so the observation check is reached even
  // when the input is no valid challenge reply.
  bw::VerifiedProviderChallenge challenge;
  challenge.challenge_id = std::string(64, 'c');
  challenge.rig_ids = pending().rig_ids;
  challenge.binding_purpose = "bind";
  challenge.account_id = "acct-1";
  // Later than the kNow passed as the current time below: 1'800'000'060 against 1'800'000'000.
  challenge.expires_at = kNow + 60;
  if (auto observed = bw::verify_provider_observation_reply(text, challenge, pending().session_id,
                                                            pending().activation_epoch, "prove-request-id-0001",
                                                            keys, bw::kServiceIssuer, kNow)) {
    // Only the counts are compared: two rigs asked for, so two rigs and two listings.
    FUZZ_CHECK(observed->rigs.size() == challenge.rig_ids.size());
    FUZZ_CHECK(observed->listings.size() == challenge.rig_ids.size());
    FUZZ_CHECK(observed->proof_expires_at > kNow);
  }
  return 0;
}
