// The service's session-start reply: any body is either refused or gives a
// session whose every member follows the retained-session rules and whose
// start-up nonce is the request's own. A body that starts with 'S' is read,
// signed again with the test service key and then checked, so the checks
// after the signature are reached too.
#include <string>

#include "core/checkin/session_start_reply.h"
#include "core/checkin/session_start_values.h"
#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"
#include "fuzz/fuzz_check.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::string_view kIssuer = "https://service.test/brackenway";

const bw::SessionStartRequest& fixed_request() {
  static const bw::SessionStartRequest request = [] {
    bw::testing::ScriptedRandom random;  // nonce bytes 0..23, request id 24..47
    return *bw::build_session_start_request(bw::testing::installation_key(), kNow, random);
  }();
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(bw::fuzz::as_text(data, size));
  if (!body.empty() && body.front() == 'S') {
    auto read = bw::read_session_start_reply(std::string_view(body).substr(1));
    if (!read) return 0;
    read->signature.clear();
    auto message = bw::canonical_signing_bytes(bw::session_start_reply_to_value(*read));
    if (!message) return 0;
    read->signature = bw::encode_signature_text(bw::testing::service_key().sign(*message));
    body = bw::session_start_reply_to_value(*read).dump();
  }
  const auto keys = bw::service_trusted_key_set(bw::testing::service_key().public_key());
  const auto verified = bw::verify_session_start_reply(body, fixed_request(), keys, kIssuer, kNow);
  if (verified) {
    FUZZ_CHECK(verified->startup_nonce == fixed_request().startup_nonce);
    FUZZ_CHECK(bw::are_account_session_values_valid(verified->account_id, verified->startup_nonce,
                                                     verified->session_id, verified->activation_epoch));
    FUZZ_CHECK(verified->expires_at > kNow);
  }
  return 0;
}
