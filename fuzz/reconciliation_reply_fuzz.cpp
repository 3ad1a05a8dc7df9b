// The service's signed reconciliation replies: any body is either refused
// or decoded into a reply whose receipt text decodes to the same reply, and
// an accepted reply names the reconcile request that was sent and the saved
// request it settles, and passes again the checks the profile store repeats.
// Inputs that start with 'S' are signed again first.
#include <string>

#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/tests/controller/controller_fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/signed_again.h"
#include "testing/fake_random.h"

namespace {

using namespace bw::controller_test;

constexpr std::uint64_t kNow = 1000;

// A saved acquire signed at 900, reconciled at 1000 under a later session.
const bw::PreparedReconcile& request() {
  static const bw::PreparedReconcile made = [] {
    bw::testing::ScriptedRandom random;
    auto lease = bw::sign_lease_request(signer(), 900, bw::LeaseOperation::Acquire, inputs(), random);
    FUZZ_CHECK(lease.ok());
    auto saved = bw::build_lease_saved_mutation(*lease);
    FUZZ_CHECK(saved.ok());
    auto prepared = bw::sign_reconcile_request(later_session_signer(), 1000, *saved, random);
    FUZZ_CHECK(prepared.ok());
    return std::move(prepared).value();
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = bw::fuzz::signed_again(bw::fuzz::as_text(data, size));
  if (auto decoded = bw::decode_reconciliation_reply(body)) {
    auto receipt = bw::encode_reconciliation_reply(*decoded);
    FUZZ_CHECK(receipt.ok());
    auto again = bw::decode_reconciliation_reply(*receipt);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *decoded);
  }
  const bw::PreparedReconcile& sent = request();
  auto reply = bw::read_reconciliation_reply(sent, body, trusted_keys(), kIssuer, kNow);
  if (!reply) return 0;
  FUZZ_CHECK(body.size() <= bw::kMaxReconcileBytes);
  FUZZ_CHECK(reply->installation_id == sent.installation_id);
  FUZZ_CHECK(reply->session_id == sent.session_id);
  FUZZ_CHECK(reply->activation_epoch == sent.activation_epoch);
  FUZZ_CHECK(reply->request_id == sent.request_id);
  FUZZ_CHECK(reply->original_digest == bw::saved_request_digest(sent.saved).value());
  FUZZ_CHECK(reply->original_request_id == bw::saved_request_request_id(sent.saved).value());
  FUZZ_CHECK(reply->rig_id == bw::saved_request_rig_id(sent.saved).value());
  FUZZ_CHECK(bw::verify_reconciliation_reply(*reply, sent.saved, kIssuer).ok());
  return 0;
}
