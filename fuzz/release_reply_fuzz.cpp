// The service's signed release replies: any body is either refused or read
// into a reply that writes back to the same tree, and a verified release is
// of the released lease's rig at the next generation, its authority never
// ending before the lease's, draining while it runs on. Inputs that start
// with 'S' are signed again first.
#include <string>

#include "core/controller/release_reply.h"
#include "core/controller/release_request.h"
#include "core/json/json.h"
#include "core/tests/controller/controller_fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/signed_again.h"
#include "testing/fake_random.h"

namespace {

using namespace bw::controller_test;

constexpr std::uint64_t kNow = 1000;

const bw::PreparedRelease& release() {
  static const bw::PreparedRelease made = [] {
    const bw::VerifiedLease lease{signer().installation_hash(), signer().session_id(), kAccountId,
                                  kGrantId, kRigId, kProofId, 7, signer().activation_epoch(),
                                  1100, bw::LeaseOperation::Acquire};
    bw::testing::ScriptedRandom random;
    auto signed_release = bw::sign_controller_release(signer(), 990, lease, random);
    FUZZ_CHECK(signed_release.ok());
    return std::move(signed_release).value();
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = bw::fuzz::signed_again(bw::fuzz::as_text(data, size));
  if (auto read = bw::deserialize_release_reply(body)) {
    const bw::Json tree = bw::release_reply_to_value(*read);
    auto again = bw::deserialize_release_reply(tree.dump());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(bw::release_reply_to_value(*again) == tree);
  }
  const bw::PreparedRelease& sent = release();
  if (auto outcome = bw::verify_release_reply(body, sent, trusted_keys(), kIssuer, kNow)) {
    FUZZ_CHECK(outcome->rig_id == sent.lease.rig_id);
    FUZZ_CHECK(outcome->generation == sent.lease.generation + 1);
    FUZZ_CHECK(outcome->authority_until >= sent.lease.authority_until);
    FUZZ_CHECK(outcome->drain_pending || outcome->authority_until <= kNow + 5);
  }
  return 0;
}
