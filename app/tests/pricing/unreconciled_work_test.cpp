// Which earlier signed pricing work is still open: the claims an execution
// closed as not sent accounts for, the recover requests that go with them,
// and the gate on a real profile beside the fake service.

#include "app/pricing/unreconciled_work.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pricing/retained_exchange.h"
#include "app/tests/pricing/service_profile_fixture.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"

namespace bw {
namespace {

using execution_test::ListingWorld;
using execution_test::T0;

// Keeps the order of the list and does not sort, so the comparisons below check the order of the
// requests as well as their presence.
std::vector<std::string> ids_of(const std::vector<Pending>& list) {
  std::vector<std::string> out;
  for (const Pending& p : list) out.emplace_back(pending_request_id(p));
  return out;
}

class UnreconciledList : public ::testing::Test {
 protected:
  // One ListingWorld serves the whole suite. The claim, the recover request and the execution rows
  // all come from it, which is why their identities can match each other.
  static void SetUpTestSuite() { world_ = new ListingWorld(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  // Builds an execution by decoding a row with the installation's verifier, so its state follows
  // from the recorded phases and is not set by hand.
  static OpenPriceExecution execution(const std::vector<std::string>& phases) {
    auto e = decode_price_execution_row(world_->row(phases), testing::installation_verifier());
    EXPECT_TRUE(e.ok());
    return std::move(e).value();
  }
  static const Pending& claim() { return world_->road.claim; }
  // Built from the claim itself and dated six seconds after T0, as the recovery of that same
  // claim.
  static Pending recover() {
    return build_listing_claim_recover_request(world_->road.at(T0 + 6), world_->road.claim)
        .value();
  }
  static Pending challenge() {
    return sign_pricing_request(testing::installation_signer(), world_->road.random, T0,
                                "pricing_challenge", world_->road.binding,
                                pricing_test::challenge_payload(world_->road.binding),
                                Json::object())
        .value();
  }

  static ListingWorld* world_;
};

ListingWorld* UnreconciledList::world_ = nullptr;

TEST_F(UnreconciledList, ClaimsClosedAsNotSentAndTheirRecoveriesAreLeftOut) {
  // This road ends before any provider phase, so nothing went out. The next one passes the
  // provider, has an unknown outcome and is closed by a readback.
  const OpenPriceExecution not_sent =
      execution({"claim_dispatch", "server", "t_post_claim"});
  const OpenPriceExecution observed = execution(
      {"claim_dispatch", "server", "provider", "out_unknown", "readback", "t_observed"});
  // Checks the states before the table relies on them: a change in how phases decode then fails
  // here and not as a puzzling list further down.
  ASSERT_EQ(not_sent.state, ExecutionState::TerminalNotSent);
  ASSERT_EQ(observed.state, ExecutionState::TerminalObservedAfterUnknown);
  const Pending c = claim();
  const Pending r = recover();
  const Pending x = challenge();
  const std::string cid(pending_request_id(c)), rid(pending_request_id(r)),
      xid(pending_request_id(x));

  struct Case {
    const char* name;
    std::vector<Pending> pending;
    std::vector<OpenPriceExecution> executions;
    std::vector<std::string> listed;
  };
  // A claim is dropped only when an execution closed as not sent matches it, and recover requests
  // go only along with such a claim. So {x, c, r} with not_sent leaves x, while {r, x} with the
  // same execution keeps both, as no pending claim was matched. An execution observed after an
  // unknown outcome releases nothing.
  const std::vector<Case> cases = {
      {"matched claim takes every recover with it", {x, c, r}, {observed, not_sent}, {xid}},
      {"observed after unknown keeps the claim open", {c, r, x}, {observed}, {cid, rid, xid}},
      {"recover without a matched claim stays", {r, x}, {not_sent}, {rid, xid}},
      {"claim without any execution stays", {c}, {}, {cid}},
      {"nothing pending", {}, {not_sent}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ids_of(unreconciled_requests(k.pending, k.executions)), k.listed);
  }
  // Only the claim itself counts here. A challenge or a recover request does not, so the second
  // list answers false.
  EXPECT_TRUE(has_listing_update_claim({x, c}));
  EXPECT_FALSE(has_listing_update_claim({x, r}));  // open executions need not be read
}

TEST(UnreconciledGate, TheActiveCycleMustBeTheExpectedOne) {
  const std::optional<std::string> none, one = "cycle-1", other = "cycle-2";
  // No active cycle and none expected is a match. A cycle on one side only is a mismatch,
  // whichever side has it.
  EXPECT_TRUE(is_expected_cycle(none, none));
  EXPECT_TRUE(is_expected_cycle(one, one));
  EXPECT_FALSE(is_expected_cycle(one, none));
  EXPECT_FALSE(is_expected_cycle(none, one));
  EXPECT_FALSE(is_expected_cycle(one, other));
}

// Takes the service fixture unchanged under a name of its own, so these tests form a separate
// suite with its own CA.
class UnreconciledProfile : public pricing_service_test::ServiceProfile {};

TEST_F(UnreconciledProfile, ARetainedRequestHoldsTheGateUntilItsReplyIsStored) {
  auto work = list_unreconciled_pricing_work(*handle_);
  ASSERT_TRUE(work.ok());
  EXPECT_TRUE(work->empty());
  auto clear = check_pending_executions(*handle_, std::nullopt);
  // Two results are kept apart: ok() says the check could read the profile, and the value says
  // whether the gate is clear. A closed gate is a successful check with the value false.
  ASSERT_TRUE(clear.ok());
  EXPECT_TRUE(*clear);
  // No cycle is active, so a caller that expects one is not clear either.
  auto expecting = check_pending_executions(*handle_, std::string("cycle-1"));
  ASSERT_TRUE(expecting.ok());
  EXPECT_FALSE(*expecting);

  service_->fail_next("pricing_challenge",
                      testing::ServiceFault::of(testing::ServiceFaultKind::RecordThenDrop));
  const Pending request = challenge();
  // The exchange must fail, yet the request has to be in the profile already, because the list
  // read next finds it. Without that record a restart could not tell that the service may have
  // acted on it.
  ASSERT_FALSE(retain_pending_pricing_request(*handle_, *client_, request).ok());
  work = list_unreconciled_pricing_work(*handle_);
  ASSERT_TRUE(work.ok());
  EXPECT_EQ(ids_of(*work), std::vector<std::string>{std::string(pending_request_id(request))});
  clear = check_pending_executions(*handle_, std::nullopt);
  ASSERT_TRUE(clear.ok());
  // The same call with no expected cycle was clear before the request, so the retained request
  // alone closes the gate.
  EXPECT_FALSE(*clear);
}

}  // namespace
}  // namespace bw
