// The permit of an automatic cycle, checked before it is recorded: against
// the running cycle and head, then against the recommendation the cycle
// stored. Each refusal leaves the store at its generation.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/mutations/shared_cohort_match.h"
#include "profile/tests/automation/mutations/mutation_test_db.h"
#include "profile/tests/open_profile/mutation/mutation_store_fixture.h"
#include "profile/tests/open_profile/mutation/price_road.h"

namespace bw::profile_mutation_test {
namespace {

// SetUp starts the only cycle under this id, so a result row naming another id finds none.
constexpr const char* kCycle = "cycle-0001";

// Each commit names the generation it expects, and the numbers add up across the helpers: SetUp
// writes at 0, 1 and 2, store_recommendation at 3, 4 and 5, so a permit is tried at 6, or at 3
// where no recommendation was stored. A write added to either helper shifts the numbers in the
// tests that use it.
class PermitChecks : public MutationStore {
 protected:
  // A saved policy, enabled, and one cycle started under it (generation 3).
  void SetUp() override {
    MutationStore::SetUp();
    auto store = open();
    ASSERT_TRUE(store.ok());
    policy_ = mutation_test::usd_day_policy(std::nullopt);
    ASSERT_TRUE(commit(*store, 0, WriteAutomation{SavePolicyMutation{policy_}}).ok());
    // Enabling names the revision of the head that the save left, read back from the store and not
    // assumed.
    ASSERT_TRUE(commit(*store, 1,
                       WriteAutomation{EnableAutomationMutation{
                           static_cast<std::int64_t>(head(*store).revision), policy_.policy_digest, 100}})
                    .ok());
    // Read again, because the cycle must start from the head as the enabling write left it, with
    // its revision and its stop generation.
    const AutomationHead now = head(*store);
    ASSERT_TRUE(commit(*store, 2,
                       WriteAutomation{StartCycleMutation{CycleStart{
                           kCycle, policy_.policy_digest, policy_.scope_digest,
                           static_cast<std::int64_t>(now.revision),
                           static_cast<std::int64_t>(now.stop_generation), 200}}})
                    .ok());
  }

  // A new store in the same place, back where SetUp leaves it.
  void restart() {
    // The side files go with the database, since SQLite could take an old journal left beside a
    // new file for that file's own. Removing a file that does not exist is no error here. No
    // connection may be open at this point.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(db_path() + suffix);
    // The fixture still holds the document of the removed store; it must start over together with
    // the file.
    document_ = test_document();
    SetUp();
  }

  static AutomationHead head(CustomerDatabase& store) {
    return read_automation_head(store.connection()).value();
  }

  // The result row the road's permit binds.
  static AutomationResultBinding bound() {
    // The ids and the currency come from the permit itself, so the row agrees with it and a test
    // can break one field at a time. The dereferences rely on road_permit naming an execution and
    // a currency that parses.
    const Pending& permit = road_permit();
    return {kCycle,
            permit.binding.rig_id,
            std::string(*pending_permit_execution_id(permit)),
            std::string(pending_request_id(permit)),
            300,
            *parse_pricing_currency(permit.binding.currency)};
  }

  // The recommendation the cycle stores, as the pricing table and the
  // cycle's stage each keep it.
  struct Stored {
    // By default this request has the permit's own binding; a case that replaces it must build its
    // receipt from the replacement.
    Pending recommend = road_pricing_recommend();
    std::string receipt;                 // the reply text the completion signs
    std::optional<std::string> request;  // the cycle's request bytes, else the recommend's
  };

  // Records the recommendation (pricing row, its completion, the cycle's
  // recommendation stage) from generation 3 on; leaves the store at 6.
  void store_recommendation(CustomerDatabase& store, const Stored& s) {
    // The request row comes first, then the completion that answers it, then the stage of the
    // cycle. A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(commit(store, 3, RecordPricingRequest{s.recommend}).ok());
    // The identity is matched on the parsed reply; the stored text is kept as given.
    VerifiedPricingReply reply{s.receipt, pricing_test::reply_for(s.recommend).value, false};
    auto completed = sign_pricing_completion(s.recommend, reply, testing::installation_key(),
                                             testing::installation_verifier());
    ASSERT_TRUE(completed.ok());
    ASSERT_TRUE(commit(store, 4, CompletePricingRequest{PricingPair{s.recommend, *completed}}).ok());
    // Without an override the stage gets the encoding of the same request that the pricing row was
    // made from, so the two agree; an override makes only the stage differ.
    const std::string request = s.request ? *s.request : encode_pending_pricing_record(s.recommend).value();
    ASSERT_TRUE(commit(store, 5,
                       WriteAutomation{RecordCycleStageMutation{
                           kCycle, RecommendationStage{mutation_test::document(request),
                                                       mutation_test::document(s.receipt)}}})
                    .ok());
  }

  // A plain recommendation reply naming `recommend`, with `extra` members.
  static std::string plain_receipt(const Pending& recommend, Json extra = Json::object()) {
    Json reply = pricing_test::reply_for(recommend).value;
    // A member of extra replaces one of the same name in the reply, so a case can change the
    // purpose and keep the identity of the request.
    for (auto& [key, value] : extra.items()) reply[key] = value;
    return reply.dump();
  }

  AutomationPolicy policy_;
};

TEST_F(PermitChecks, APlainRecommendationUnderThePermitsBindingRecordsIt) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  Stored s;
  s.receipt = plain_receipt(s.recommend);
  ASSERT_NO_FATAL_FAILURE(store_recommendation(*store, s));
  auto done = commit(*store, 6, RecordAutomationPermit{road_permit(), InsertResultMutation{bound()}});
  ASSERT_TRUE(done.ok()) << static_cast<int>(done.error().kind);
  EXPECT_EQ(stored_generation(*store), 7U);
  // Recorded once: the same permit again is a conflict.
  auto again = commit(*store, 7, RecordAutomationPermit{road_permit(), InsertResultMutation{bound()}});
  // The expected generation 7 is the stored one, so this conflict comes from the permit already
  // recorded and not from a stale expectation.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ProfileErrorKind::Conflict);
}

TEST_F(PermitChecks, RefusedAgainstTheStoredRecommendation) {
  // It takes over the request id of the road's recommendation, so the id alone cannot tell the two
  // apart and the binding has to.
  const Pending other_binding = [] {
    Pending p = road_pricing_recommend();
    return pending_test::recommend_record(1'000'000, std::string(pending_request_id(p)));
  }();
  struct Case {
    const char* what;
    std::function<Stored()> make;
    // When set, the permit is first stored as an ordinary pricing request, which moves the
    // expected generation from 6 to 7.
    bool permit_stored_before;
    ProfileErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"a shared-cohort recommendation for a permit without its reference",
       [] {
         Stored s;
         s.receipt = plain_receipt(
             s.recommend, Json{{"purpose", std::string(kSharedCohortRecommendationPurpose)}});
         return s;
       },
       false, ProfileErrorKind::Binding},
      {"a plain recommendation under another binding",
       [&] {
         Stored s;
         s.recommend = other_binding;
         s.receipt = plain_receipt(s.recommend);
         return s;
       },
       false, ProfileErrorKind::Binding},
      {"a cycle request other than the stored pricing request",
       [] {
         Stored s;
         s.receipt = plain_receipt(s.recommend);
         // Issued at 1'000'001 instead of 1'000'000 under the same request id, so the stage and
         // the pricing row differ in their bytes though their ids match.
         s.request = encode_pending_pricing_record(road_pricing_recommend(1'000'001)).value();
         return s;
       },
       false, ProfileErrorKind::Binding},
      {"a receipt that is not JSON",
       [] {
         Stored s;
         // The completion and the stage both accept this text, because the completion is matched
         // on the separate parsed reply; the permit check is the first to parse it and reports
         // Corrupt.
         s.receipt = "recommendation: 42";
         return s;
       },
       false, ProfileErrorKind::Corrupt},
      {"a permit already stored as a pricing request",
       [] {
         Stored s;
         s.receipt = plain_receipt(s.recommend);
         return s;
       },
       true, ProfileErrorKind::Conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case uses the store SetUp built. The later ones start afresh, since each has to
    // store a recommendation of its own from generation 3; the store of the previous round is
    // already closed by its scope.
    if (&c != &cases.front()) restart();
    auto store = open();
    ASSERT_TRUE(store.ok());
    ASSERT_NO_FATAL_FAILURE(store_recommendation(*store, c.make()));
    std::uint64_t at = 6;
    if (c.permit_stored_before) {
      // The write expects 6 and leaves at as 7, which is both what the permit then expects and
      // what must still be stored after the refusal.
      ASSERT_TRUE(commit(*store, at++, RecordPricingRequest{road_permit()}).ok());
    }
    auto done = commit(*store, at, RecordAutomationPermit{road_permit(), InsertResultMutation{bound()}});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_EQ(stored_generation(*store), at);
  }
}

// No case here writes anything, so all of them run on one store at generation 3 without a restart.
TEST_F(PermitChecks, RefusedAgainstTheCycleHeadAndRecommendation) {
  const Pending& permit = road_permit();
  struct Case {
    const char* what;
    std::function<RecordAutomationPermit()> make;
    ProfileErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"a cycle that does not exist",
       [&] {
         AutomationResultBinding b = bound();
         b.cycle_id = "cycle-0002";
         return RecordAutomationPermit{permit, InsertResultMutation{b}};
       },
       ProfileErrorKind::Database},
      {"a permit without the listing protocol",
       [&] {
         Pending plain = permit;
         // Only the protocol is taken from the copy; the ids and the binding still match the
         // result row.
         plain.listing_protocol.reset();
         return RecordAutomationPermit{plain, InsertResultMutation{bound()}};
       },
       ProfileErrorKind::Binding},
      {"a permit of another rig",
       [&] {
         AutomationResultBinding b = bound();
         b.rig_id = "43";
         return RecordAutomationPermit{permit, InsertResultMutation{b}};
       },
       ProfileErrorKind::Binding},
      {"a permit for another execution",
       [&] {
         AutomationResultBinding b = bound();
         b.provider_execution_id = "execution-other";
         return RecordAutomationPermit{permit, InsertResultMutation{b}};
       },
       ProfileErrorKind::Binding},
      {"a request that is no permit",
       [&] { return RecordAutomationPermit{road_recommend(), InsertResultMutation{bound()}}; },
       ProfileErrorKind::Binding},
      {"a cycle without its recommendation",
       [&] { return RecordAutomationPermit{permit, InsertResultMutation{bound()}}; },
       ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = open();
    ASSERT_TRUE(store.ok());
    auto done = commit(*store, 3, c.make());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_EQ(stored_generation(*store), 3U);
  }
}

TEST_F(PermitChecks, AStoppedHeadIsAConflict) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(commit(*store, 3,
                     WriteAutomation{StopAutomationMutation{
                         static_cast<std::int64_t>(head(*store).revision)}})
                  .ok());
  // The stop moved the store to 4, so the expected generation is current. No recommendation is
  // stored either, which alone would give Binding; Conflict shows that the stopped head is judged
  // first.
  auto done = commit(*store, 4, RecordAutomationPermit{road_permit(), InsertResultMutation{bound()}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ProfileErrorKind::Conflict);
}

}  // namespace
}  // namespace bw::profile_mutation_test
