// The service's signed replies of the pricing protocol, checked against a
// challenge, a recommend and a permit record: any body is either refused or
// accepted as the exact text received, valued as the protocol's ordinary
// reader reads it (a repeated member keeps its last value, the one signed
// over), naming its own record; a reply accepted live is accepted again when
// read back from storage, and a price decision always carries the exact
// candidate price Apply reads. Inputs that start with 'S' are signed again
// first.
#include <array>
#include <string>

#include "core/dispatch/reply_dispatch.h"
#include "core/json/strict_json.h"
#include "core/pricing/recommended_price.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/signed_again.h"

namespace {

using namespace bw::pricing_test;

constexpr std::uint64_t kNow = kIssuedAt + 5;

const std::array<bw::Pending, 3>& records() {
  static const std::array<bw::Pending, 3> made = {
      signed_request("pricing_challenge", test_binding(), challenge_payload(test_binding())),
      signed_request("pricing_recommend", test_binding(), bw::Json{{"challenge_id", kChallengeId}}),
      signed_request("pricing_permit", test_binding(), permit_payload(), permit_expectation()),
  };
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = bw::fuzz::signed_again(bw::fuzz::as_text(data, size));
  static const bw::TrustedKeySet keys = test_keys();
  for (const bw::Pending& pending : records()) {
    auto untimed = bw::verify_pricing_reply(pending, body, keys);
    auto timed = bw::verify_pricing_reply_for_recovery(pending, body, keys, kNow);
    if (timed) {
      FUZZ_CHECK(timed->at_time);
      FUZZ_CHECK(untimed.ok());
    }
    if (!untimed) continue;
    FUZZ_CHECK(!untimed->at_time);
    FUZZ_CHECK(untimed->text == body);
    const auto parsed = bw::parse_bounded_json(body);
    FUZZ_CHECK(parsed.has_value() && *parsed == untimed->value);
    FUZZ_CHECK(bw::matches_pending_identity(pending, *untimed));
    const bw::RecommendedPrice price = bw::read_recommended_price(*untimed);
    if (price.decided_price) FUZZ_CHECK(price.candidate.has_value());
  }
  return 0;
}
