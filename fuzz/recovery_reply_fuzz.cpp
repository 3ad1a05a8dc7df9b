// The service's signed answers to a recover request of the pricing
// protocol: any body is either refused or accepted, untimed, as the exact
// text received and valued as the protocol's ordinary reader reads it, and
// is then either the original request's own reply or the tombstone of that
// request. Inputs that start with 'S' are signed again first.
#include <array>
#include <string>

#include "core/dispatch/recovery_dispatch.h"
#include "core/dispatch/reply_dispatch.h"
#include "core/json/strict_json.h"
#include "core/pricing/recovery_replies.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/signed_again.h"
#include "testing/fake_random.h"

namespace {

using namespace bw::pricing_test;

struct RecoveryPair {
  bw::Pending original;
  bw::Pending recover;
};

// A challenge and the recover request that names it, under its own request id.
const RecoveryPair& pair() {
  static const RecoveryPair made = [] {
    bw::Pending original =
        signed_request("pricing_challenge", test_binding(), challenge_payload(test_binding()));
    bw::testing::ScriptedRandom random;
    std::array<std::uint8_t, 3> skip{};
    FUZZ_CHECK(random.fill(skip));
    bw::Pending recover = sign_or_fail(bw::sign_pricing_recover_request(
        bw::testing::installation_signer(), random, kIssuedAt + 100, original));
    return RecoveryPair{std::move(original), std::move(recover)};
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = bw::fuzz::signed_again(bw::fuzz::as_text(data, size));
  static const bw::TrustedKeySet keys = test_keys();
  const RecoveryPair& p = pair();
  auto reply = bw::verify_recovery_reply(p.recover, p.original, body, keys);
  if (!reply) return 0;
  FUZZ_CHECK(!reply->at_time);
  FUZZ_CHECK(reply->text == body);
  const auto parsed = bw::parse_bounded_json(body);
  FUZZ_CHECK(parsed.has_value() && *parsed == reply->value);
  const bool tombstone = reply->value.is_object() && reply->value.contains("typ") &&
                         reply->value.at("typ") == std::string(bw::kPricingRecoveryTombstoneTyp);
  FUZZ_CHECK(tombstone || bw::matches_pending_identity(p.original, *reply));
  return 0;
}
