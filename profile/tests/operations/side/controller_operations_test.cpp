#include "profile/operations/controller/controller_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/tests/controller/controller_fixture.h"
#include "core/util/random.h"
#include "profile/tests/operations/side/side_operations_fixture.h"

namespace bw {
namespace {

using namespace controller_test;
using side_ops_test::profile_kind;

class ControllerOps : public side_ops_test::SideOperations {
 protected:
  SavedMutation saved_for(const std::string& rig_id) {
    auto request = sign_lease_request(signer(), 900, LeaseOperation::Acquire,
                                      make_lease_inputs(kAccountId, kGrantId, rig_id, kProofId, 7).value(),
                                      system_random())
                       .value();
    return build_lease_saved_mutation(request).value();
  }

  // The service's committed receipt for `saved`, issued at `issued_at`.
  ReconciliationReply receipt_for(const SavedMutation& saved, std::uint64_t issued_at) {
    const Original original = decode_saved_controller_request(saved).value();
    Json t = reply_envelope("brackenway_controller_reconciliation", "controller_reconciliation_only",
                            saved.installation_id, "fedcba9876543210fedcba9876543210", 8,
                            "BBECAwQFBgcICQoLDA0ODxAREhMUFRYX");
    t["account_id"] = saved.account_id;
    t["grant_id"] = saved.grant_id;
    t["original_session_id"] = original.session_id;
    t["original_activation_epoch"] = original.activation_epoch;
    t["original_request_id"] = original.request_id;
    t["original_operation"] = std::string(lease_operation_text(original.operation));
    t["original_digest"] = saved_request_digest(saved).value();
    t["provider"] = original.payload.provider;
    t["rig_id"] = original.payload.rig_id;
    t["expected_generation"] = original.payload.expected_generation;
    t["status"] = "committed";
    t["result_digest"] = std::string(64, 'c');
    t["issued_at"] = issued_at;
    t["expires_at"] = issued_at + 10;
    return decode_reconciliation_reply(service_signed(t).dump()).value();
  }
};

// An operation is listed from its intent until its result; a second intent
// for the same rig is refused while it is open, and the handle stays usable.
TEST_F(ControllerOps, IntentIsListedUntilItsResultAndBlocksASecondForTheRig) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  const SavedMutation first = saved_for("77");
  ASSERT_TRUE(record_controller_intent(handle, 0, first).ok());

  auto pending = load_pending_controller_operations(handle);
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending->size(), 1U);
  EXPECT_EQ((*pending)[0].rig_id, "77");

  EXPECT_EQ(profile_kind(record_controller_intent(handle, 1, saved_for("77"))), ProfileErrorKind::Pending);
  EXPECT_TRUE(handle.usable());
  EXPECT_EQ(profile_kind(record_controller_intent(handle, 0, saved_for("78"))), ProfileErrorKind::Conflict);
  EXPECT_TRUE(handle.usable());

  // A receipt issued more than 5 s ahead of the clock is refused.
  EXPECT_EQ(profile_kind(record_controller_result(handle, 1, first, receipt_for(first, 1006), 1000)),
            ProfileErrorKind::Binding);
  auto done = record_controller_result(handle, 1, first, receipt_for(first, 1005), 1000);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->snapshot.generation, 2U);
  pending = load_pending_controller_operations(handle);
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
  EXPECT_TRUE(handle.usable());
}

}  // namespace
}  // namespace bw
