// The service's signed check-in replies: any body is either refused or read
// into a reply that writes back to the same tree, and a verified reply
// accepts only the capability asked for and is ready until after the time
// it was issued. An input that starts with 'S' is read as a reply, which is
// signed again over its value tree (absent optional members left out, as
// the service signs it) before it is checked.
#include <optional>
#include <string>
#include <vector>

#include "core/checkin/checkin_reply.h"
#include "core/checkin/checkin_signing.h"
#include "core/json/canonical_json.h"
#include "core/protocol/service_identity.h"
#include "fuzz/fuzz_check.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

const std::vector<std::string>& capabilities() {
  static const std::vector<std::string> asked{std::string(bw::kCheckinCapability)};
  return asked;
}

const bw::CheckinRequest& request() {
  static const bw::CheckinRequest made = [] {
    bw::testing::ScriptedRandom random;
    auto built = bw::build_checkin_request(bw::testing::installation_signer(), capabilities(), kNow,
                                           std::nullopt, random);
    FUZZ_CHECK(built.ok());
    return std::move(built).value();
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(bw::fuzz::as_text(data, size));
  if (!body.empty() && body.front() == 'S') {
    auto read = bw::read_checkin_reply(std::string_view(body).substr(1));
    if (!read) return 0;
    read->signature.clear();
    auto message = bw::canonical_signing_bytes(bw::checkin_reply_to_value(*read));
    if (!message) return 0;
    read->signature = bw::testing::service_signature_text(*message);
    body = bw::checkin_reply_to_value(*read).dump();
  }
  if (auto read = bw::read_checkin_reply(body)) {
    const bw::Json tree = bw::checkin_reply_to_value(*read);
    auto again = bw::read_checkin_reply(tree.dump());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(bw::checkin_reply_to_value(*again) == tree);
  }
  static const bw::TrustedKeySet keys =
      bw::service_trusted_key_set(bw::testing::service_key().public_key());
  const auto verified = bw::verify_checkin_reply(body, request(), keys, capabilities(),
                                                 bw::kServiceIssuer, kNow + 2);
  if (verified) {
    FUZZ_CHECK(body.size() <= bw::kMaxCheckinReplyBytes);
    FUZZ_CHECK(!verified->accepted_capability ||
               *verified->accepted_capability == bw::kCheckinCapability);
    if (verified->ready_until) FUZZ_CHECK(*verified->ready_until > kNow - 5);
  }
  return 0;
}
