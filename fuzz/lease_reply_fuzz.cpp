// The service's signed lease replies: any body is either refused or read
// into a reply that writes back to the same tree, and a verified lease is
// the one the acquire or renew request asked for, still valid at the time
// it was checked. Inputs that start with 'S' are signed again first.
#include <string>

#include "core/controller/lease_reply.h"
#include "core/controller/lease_request.h"
#include "core/json/json.h"
#include "core/tests/controller/controller_fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/signed_again.h"
#include "testing/fake_random.h"

namespace {

using namespace bw::controller_test;

constexpr std::uint64_t kNow = 1000;

const bw::PreparedLeaseRequest& request(bw::LeaseOperation operation) {
  static const auto make = [](bw::LeaseOperation op) {
    bw::testing::ScriptedRandom random;
    auto made = bw::sign_lease_request(signer(), 990, op, inputs(), random);
    FUZZ_CHECK(made.ok());
    return std::move(made).value();
  };
  static const bw::PreparedLeaseRequest acquire = make(bw::LeaseOperation::Acquire);
  static const bw::PreparedLeaseRequest renew = make(bw::LeaseOperation::Renew);
  return operation == bw::LeaseOperation::Acquire ? acquire : renew;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = bw::fuzz::signed_again(bw::fuzz::as_text(data, size));
  if (auto read = bw::read_lease_reply(body)) {
    const bw::Json tree = bw::lease_reply_to_value(*read);
    auto again = bw::read_lease_reply(tree.dump());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(bw::lease_reply_to_value(*again) == tree);
  }
  for (auto operation : {bw::LeaseOperation::Acquire, bw::LeaseOperation::Renew}) {
    const bw::PreparedLeaseRequest& sent = request(operation);
    auto lease = bw::verify_lease_reply(body, sent, trusted_keys(), kIssuer, kNow);
    if (!lease) continue;
    FUZZ_CHECK(body.size() <= bw::kMaxLeaseReplyBytes);
    FUZZ_CHECK(lease->operation == operation);
    FUZZ_CHECK(lease->installation_id == sent.installation_id);
    FUZZ_CHECK(lease->session_id == sent.session_id);
    FUZZ_CHECK(lease->activation_epoch == sent.activation_epoch);
    FUZZ_CHECK(lease->rig_id == sent.rig_id && lease->proof_id == sent.proof_id);
    FUZZ_CHECK(lease->account_id == sent.account_id && lease->grant_id == sent.grant_id);
    FUZZ_CHECK(lease->generation == sent.expected_generation +
                                        (operation == bw::LeaseOperation::Acquire ? 1U : 0U));
    FUZZ_CHECK(lease->authority_until > kNow);
  }
  return 0;
}
