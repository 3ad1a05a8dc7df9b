#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/controller/controller_operations.h"
#include "profile/operations/controller/controller_lease_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/tests/controller/controller_fixture.h"
#include "core/util/random.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/tests/operations/side/side_operations_fixture.h"

namespace bw::controller_test {
namespace {

using side_ops_test::profile_kind;

class ControllerOps : public side_ops_test::SideOperations {
 protected:
  SavedMutation saved_for(const std::string& rig_id, std::uint64_t issued_at = 900,
                          LeaseOperation operation = LeaseOperation::Acquire) {
    auto request = sign_lease_request(signer(), issued_at, operation,
                                      make_lease_inputs(kAccountId, kGrantId, rig_id, kProofId, 7).value(),
                                      system_random())
                       .value();
    return build_lease_saved_mutation(request).value();
  }

  // The service's receipt for `saved`, issued at `issued_at`: committed
  // unless `status` says otherwise.
  ReconciliationReply receipt_for(const SavedMutation& saved, std::uint64_t issued_at,
                                  const char* status = "committed") {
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
    t["status"] = status;
    if (std::string_view(status) == "committed") t["result_digest"] = std::string(64, 'c');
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

// After a restart the newest lease request the service recorded as applied
// for a rig says from when its lease ran at the latest: open requests and
// ones the service closed without effect are passed over, as are other rigs'.
TEST_F(ControllerOps, TheNewestAppliedLeaseRequestOfARigIsFoundAcrossTheJournal) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  auto latest = [&](const char* rig) { return last_applied_lease_request_time(handle, rig); };
  ASSERT_TRUE(latest("77").ok());
  EXPECT_EQ(*latest("77"), std::nullopt) << "no controller history yet";

  std::uint64_t generation = 0;
  // Records an intent issued at `issued_at` and, unless `status` is empty,
  // its receipt issued at `receipt_at`.
  auto journal = [&](const char* rig, std::uint64_t issued_at, LeaseOperation operation, const char* status,
                     std::uint64_t receipt_at) {
    const SavedMutation saved = saved_for(rig, issued_at, operation);
    auto intent = record_controller_intent(handle, generation, saved);
    ASSERT_TRUE(intent.ok());
    generation = intent->snapshot.generation;
    if (*status == '\0') return;
    auto result = record_controller_result(handle, generation, saved, receipt_for(saved, receipt_at, status),
                                           receipt_at);
    ASSERT_TRUE(result.ok());
    generation = result->snapshot.generation;
  };
  struct Step {
    const char* rig;
    std::uint64_t issued_at;
    LeaseOperation operation;
    const char* status;  // empty: left open
    std::uint64_t receipt_at;
    std::optional<std::uint64_t> rig_77_after;
  };
  const Step steps[] = {
      {"77", 900, LeaseOperation::Acquire, "committed", 903, 903},  // the receipt is the later time
      {"77", 1200, LeaseOperation::Renew, "committed", 1198, 1200},  // a receipt clock behind the request's
      {"77", 1400, LeaseOperation::Renew, "not_committed_closed", 1402, 1200},
      {"78", 1500, LeaseOperation::Acquire, "committed", 1501, 1200},
      {"77", 1600, LeaseOperation::Acquire, "", 0, 1200},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.rig) + " at " + std::to_string(step.issued_at));
    journal(step.rig, step.issued_at, step.operation, step.status, step.receipt_at);
    ASSERT_FALSE(HasFatalFailure());
    auto found = latest("77");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, step.rig_77_after);
  }
  auto other = latest("78");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, std::optional<std::uint64_t>{1501});
  EXPECT_TRUE(handle.usable());
}

}  // namespace
}  // namespace bw::controller_test
