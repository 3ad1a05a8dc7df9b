// The store's own write operations on a real verified profile: the permit
// stored and completed, the price journal started, then the listing road's
// phases from prepared to provider claim, each refusal of the operations'
// edge lists tried at the point of the road where it applies. A refusal
// writes nothing: the next write at the same expected generation passes.

#include "profile/open_profile/mutation/profile_write_operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "profile/tests/open_profile/mutation/phase_write_road.h"
#include "profile/tests/open_profile/mutation/price_road.h"
#include "profile/tests/price_journal/tables/verification_counters_test_peer.h"

namespace bw::profile_mutation_test {
namespace {

// The prepared phase journals only the hash of these bytes; the provider claim brings the bytes
// themselves, and they must hash to the journaled value.
const std::string kKeyBytes = "credential-key-of-rig-42";

// The operations take a request and its encoded bytes as separate arguments, so a case can pair
// one request with the bytes of another.
std::string encoded(const Pending& pending) { return encode_pending_pricing_record(pending).value(); }

// One connection stays open for the whole road, so a refusal must leave it usable as well as leave
// the file unwritten.
class ProfileWriteOperations : public store_test::VerifiedProfile {
 protected:
  ProfileWriteCall at(std::uint64_t expected) { return {*store_, admission_, expected, admitted_}; }

  // Refusals tried at one point of the road: each its kind, none writing.
  struct Refusal {
    // The write is held as a function and runs only when expect_refused reaches it, so the cases
    // run in order against the store as it is then.
    const char* what;
    std::function<ProfileStatus()> write;
    ProfileErrorKind kind;
  };
  // The cases share one store without a reset: one that wrote would move the generation under
  // those after it. A failed ASSERT leaves this helper only, and the test goes on.
  void expect_refused(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.what);
      auto status = c.write();
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().kind, c.kind) << profile_error_debug_text(status.error());
      EXPECT_TRUE(store_->trusted());
    }
  }
  // The operations return different result types; dropping the value lets them share one table of
  // refusals.
  template <class T>
  static ProfileStatus status_of(const ProfileResult<T>& result) {
    if (!result) return Err{result.error()};
    return Ok<ProfileError>();
  }

  void SetUp() override {
    VerifiedProfile::SetUp();
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    store_.emplace(std::move(opened).value());
    admission_ = admission();
  }

  const PhaseWriteRoad& road_ = phase_write_road();
  const std::string key_hash_ = sha256_hex(kKeyBytes);
  // Optional, so that a test can close the connection, change the file through a raw one and open
  // it again.
  std::optional<CustomerDatabase> store_;
  ProfileAdmission admission_;
  // Passed to every write: it is 1 after the first accepted one and stays 0 when a write is
  // refused before admission.
  std::uint8_t admitted_ = 0;
};

// Two counters advance here. The generation grows with each accepted write, from 0 to 9. The last
// number of each journal call is the head sequence it expects, and only phases move that: 0 for
// prepared, 1 for the claim start, 2 for the server claim, 3 for the provider claim. Storing a
// request or a completion raises the generation alone.
TEST_F(ProfileWriteOperations, TheListingRoadFromPermitToProviderClaim) {
  const PreparedListingExecutionV2& record = road_.execution;
  const std::string& id = record.execution_id;
  const std::uint64_t t = road_.start;

  auto permit = insert_pricing_request(at(0), road_.permit, encoded(road_.permit));
  ASSERT_TRUE(permit.ok()) << profile_error_debug_text(permit.error());
  EXPECT_EQ(admitted_, 1);
  EXPECT_EQ(permit->snapshot.generation, 1U);
  // The head records the generation it is made at, so it is built for 1, the generation the
  // permit's write left.
  auto journal = run_checked_profile_write(*store_, admission_, 1, admitted_, EarlierSchemaGuard::Check,
                                           ProfileMutation{StartPriceJournal{genesis_head(1)}});
  ASSERT_TRUE(journal.ok()) << profile_error_debug_text(journal.error());

  expect_refused({
      {"the request again with other stored bytes",
       [&] { return status_of(insert_pricing_request(at(2), road_.permit, encoded(road_.claim))); },
       ProfileErrorKind::Binding},
      {"a permit without its completion",
       [&] { return status_of(journal_prepared_listing(at(2), record, key_hash_, key_hash_, t + 10, 0)); },
       ProfileErrorKind::Pending},
  });
  // This is what the refused prepare lacked: the same call passes below at generation 3.
  ASSERT_TRUE(store_pricing_completion(at(2), road_.permit, road_.permit_ok).ok());

  // Each case changes one thing in the call that passes right after, so its refusal can be traced
  // to that change. In the uppercase case both copies change together, so they still agree with
  // each other.
  expect_refused({
      {"key hash copies that differ",
       [&] {
         return status_of(journal_prepared_listing(at(3), record, key_hash_, std::string(64, 'a'), t + 10, 0));
       },
       ProfileErrorKind::Binding},
      {"an uppercase key hash",
       [&] { return status_of(journal_prepared_listing(at(3), record, std::string(64, 'A'), std::string(64, 'A'),
                                                       t + 10, 0)); },
       ProfileErrorKind::Binding},
      {"a permit digest of other bytes",
       [&] {
         // The digest has the right length but does not belong to the stored permit.
         PreparedListingExecutionV2 other = record;
         other.permit_digest = std::string(64, '0');
         return status_of(journal_prepared_listing(at(3), other, key_hash_, key_hash_, t + 10, 0));
       },
       ProfileErrorKind::Binding},
      {"a journal sequence another write moved",
       [&] { return status_of(journal_prepared_listing(at(3), record, key_hash_, key_hash_, t + 10, 1)); },
       ProfileErrorKind::Conflict},
      {"an expected generation one below",
       [&] { return status_of(journal_prepared_listing(at(2), record, key_hash_, key_hash_, t + 10, 0)); },
       ProfileErrorKind::Conflict},
  });
  auto prepared = journal_prepared_listing(at(3), record, key_hash_, key_hash_, t + 10, 0);
  ASSERT_TRUE(prepared.ok()) << profile_error_debug_text(prepared.error());
  EXPECT_EQ(prepared->snapshot.generation, 4U);
  ASSERT_EQ(prepared->executions().size(), 1U);
  EXPECT_EQ(prepared->executions()[0].state, ExecutionState::PreparedOnly);

  const std::string claim_text = encoded(road_.claim);
  expect_refused({
      {"a claim request never stored",
       [&] { return status_of(journal_claim_started(at(4), road_.claim, claim_text, id, t + 11, 1)); },
       ProfileErrorKind::Pending},
  });
  // The journal does not move with this write, so the claim start goes from generation 5 but still
  // expects sequence 1.
  ASSERT_TRUE(insert_pricing_request(at(4), road_.claim, claim_text).ok());
  expect_refused({
      {"stored bytes other than the caller's",
       [&] { return status_of(journal_claim_started(at(5), road_.claim, encoded(road_.permit), id, t + 11, 1)); },
       ProfileErrorKind::Pending},
      {"an execution not open",
       [&] { return status_of(journal_claim_started(at(5), road_.claim, claim_text, "exec-other", t + 11, 1)); },
       ProfileErrorKind::Missing},
      {"the time at the authority's end",
       [&] {
         // The end of the authority is exclusive: a time equal to authority_until is already too
         // late, while t + 11 passes.
         return status_of(journal_claim_started(at(5), road_.claim, claim_text, id, record.authority_until, 1));
       },
       ProfileErrorKind::Binding},
      {"no time", [&] { return status_of(journal_claim_started(at(5), road_.claim, claim_text, id, 0, 1)); },
       ProfileErrorKind::Binding},
  });
  auto started = journal_claim_started(at(5), road_.claim, claim_text, id, t + 11, 1);
  ASSERT_TRUE(started.ok()) << profile_error_debug_text(started.error());
  // The digest returned here is the one the provider claim must name later, so it has to be that
  // of the stored claim request.
  EXPECT_EQ(started->request_digest, pending_request_digest(road_.claim).value());
  ASSERT_EQ(started->state.executions().size(), 1U);
  EXPECT_EQ(started->state.executions()[0].state, ExecutionState::ClaimStarted);

  expect_refused({
      {"a reply for another execution",
       [&] { return status_of(journal_server_claim(at(6), "exec-other", road_.claim_ok, t + 12, 2)); },
       ProfileErrorKind::Missing},
      {"a reply that does not name the execution",
       [&] {
         // Only the parsed value is changed; the reply text stays as it was. The permit id is
         // compared with the execution, so a reply for another permit is refused even under the
         // right execution id.
         VerifiedPricingReply other = road_.claim_ok;
         other.value["permit_id"] = "permit-other";
         return status_of(journal_server_claim(at(6), id, other, t + 12, 2));
       },
       ProfileErrorKind::Binding},
      {"a reply with another request digest",
       [&] {
         VerifiedPricingReply other = road_.claim_ok;
         other.value["request_digest"] = std::string(64, '0');
         return status_of(journal_server_claim(at(6), id, other, t + 12, 2));
       },
       ProfileErrorKind::Binding},
  });
  // One write decodes only the row it changed: the load before its body
  // finds the row the previous write met, and every other replay inside it
  // shares what those decoded.
  const std::uint64_t decodes_before = price_execution_row_decodes();
  auto server = journal_server_claim(at(6), id, road_.claim_ok, t + 12, 2);
  EXPECT_EQ(price_execution_row_decodes() - decodes_before, 1U);
  ASSERT_TRUE(server.ok()) << profile_error_debug_text(server.error());
  EXPECT_EQ(server->snapshot.generation, 7U);
  EXPECT_EQ(server->executions()[0].state, ExecutionState::ServerClaimRecorded);

  // The same reply again writes nothing; other bytes, or the same at a stale
  // generation, are Conflict.
  auto again = journal_server_claim(at(7), id, road_.claim_ok, t + 13, 3);
  ASSERT_TRUE(again.ok()) << profile_error_debug_text(again.error());
  // The repeat came with t + 13 where t + 12 was recorded and still counts as the same reply. The
  // generation stays 7, so the next write expects 7 too.
  EXPECT_EQ(again->snapshot.generation, 7U);
  expect_refused({
      {"another reply to a recorded claim",
       [&] { return status_of(journal_server_claim(at(7), id, road_.other_claim_ok, t + 13, 3)); },
       ProfileErrorKind::Conflict},
      {"the recorded reply at a stale generation",
       [&] { return status_of(journal_server_claim(at(6), id, road_.claim_ok, t + 13, 3)); },
       ProfileErrorKind::Conflict},
  });

  // Fixes the generation, the sequence and the execution, and leaves open the four arguments the
  // cases vary. The views may point at temporaries, which live until the call returns.
  auto provider = [&](std::string_view key, std::uint64_t now, std::string_view digest,
                      const VerifiedPricingReply& reply) {
    return journal_provider_claim(
        at(7), ProviderClaimArguments{id, digest, reply, now, key, std::string(64, 'c'), 1, 3});
  };
  const std::string& digest = started->request_digest;
  expect_refused({
      {"key bytes of another credential",
       [&] { return status_of(provider("another-key", t + 13, digest, road_.claim_ok)); },
       ProfileErrorKind::Binding},
      {"the time at the authority's end",
       [&] { return status_of(provider(kKeyBytes, record.authority_until, digest, road_.claim_ok)); },
       ProfileErrorKind::Binding},
      {"another claim request digest",
       [&] { return status_of(provider(kKeyBytes, t + 13, std::string(64, '0'), road_.claim_ok)); },
       ProfileErrorKind::Binding},
      {"a reply other than the recorded one",
       [&] { return status_of(provider(kKeyBytes, t + 13, digest, road_.other_claim_ok)); },
       ProfileErrorKind::Binding},
  });
  // Read again after the refusals, so that the difference counts the accepted write alone.
  const std::uint64_t decodes_then = price_execution_row_decodes();
  auto claimed = provider(kKeyBytes, t + 13, digest, road_.claim_ok);
  EXPECT_EQ(price_execution_row_decodes() - decodes_then, 1U);
  ASSERT_TRUE(claimed.ok()) << profile_error_debug_text(claimed.error());
  EXPECT_EQ(claimed->snapshot.generation, 8U);
  EXPECT_EQ(claimed->executions()[0].state, ExecutionState::ProviderClaimRecorded);

  // A claim request that has its response is no longer pending.
  ASSERT_TRUE(store_pricing_completion(at(8), road_.claim, road_.claim_ok).ok());
  // Generation 9 and sequence 4 are both current, so neither can be the cause of a Conflict, and
  // the answered request is what gets refused.
  expect_refused({
      {"a claim request already answered",
       [&] { return status_of(journal_claim_started(at(9), road_.claim, claim_text, id, t + 14, 4)); },
       ProfileErrorKind::Pending},
  });
}

// Every one of these writes refuses a store whose earlier-schema policies
// still price automatically, before its transaction and without admission.
TEST_F(ProfileWriteOperations, EarlierSchemaPricingRefusesEveryWrite) {
  // The fixture's connection is closed before the raw one changes the file, and the store is
  // opened again afterwards so that it meets the new row.
  store_.reset();
  {
    auto db = raw();
    // The auto_enabled member in this policy is what makes the store one that still prices
    // automatically under the earlier schema.
    store_test::exec_sql(db, "INSERT INTO rig_policies VALUES('7','BTC',0,'{\"auto_enabled\":true}',1)");
  }
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  store_.emplace(std::move(opened).value());
  const std::string& id = road_.execution.execution_id;
  const std::string claim_text = encoded(road_.claim);
  std::string digest(64, '0');
  // Nothing of the road is stored here: no permit, no journal, no execution. The claim start, for
  // one, would otherwise be refused as Pending for its missing request, so CutoverRequired
  // throughout shows that the guard comes before those checks.
  const std::vector<Refusal> cases = {
      {"request", [&] { return status_of(insert_pricing_request(at(0), road_.permit, encoded(road_.permit))); },
       ProfileErrorKind::CutoverRequired},
      {"completion", [&] { return status_of(store_pricing_completion(at(0), road_.permit, road_.permit_ok)); },
       ProfileErrorKind::CutoverRequired},
      {"prepared",
       [&] { return status_of(journal_prepared_listing(at(0), road_.execution, key_hash_, key_hash_, 1, 0)); },
       ProfileErrorKind::CutoverRequired},
      {"claim started",
       [&] { return status_of(journal_claim_started(at(0), road_.claim, claim_text, id, 1, 0)); },
       ProfileErrorKind::CutoverRequired},
      {"server claim", [&] { return status_of(journal_server_claim(at(0), id, road_.claim_ok, 1, 0)); },
       ProfileErrorKind::CutoverRequired},
      {"provider claim",
       [&] {
         return status_of(journal_provider_claim(
             at(0), ProviderClaimArguments{id, digest, road_.claim_ok, 1, kKeyBytes, digest, 1, 0}));
       },
       ProfileErrorKind::CutoverRequired},
  };
  expect_refused(cases);
  EXPECT_EQ(admitted_, 0);
}

}  // namespace
}  // namespace bw::profile_mutation_test
