// The history source over a real profile: open executions summarised from
// the verified journal, the pages and the generation read through the handle.

#include "app/presentation/profile_history_source.h"

#include "app/presentation/history_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

// Distinct from T0, so that a time taken from the recording calls of the handle test cannot be
// confused with one from the envelopes built by hand.
constexpr std::uint64_t kAt = T0 + 10;

// The execution id is fixed, so envelopes made here belong to one execution and differ only in
// time and payload.
Envelope envelope_of(const Payload& payload, std::uint64_t at) {
  Envelope e;
  e.execution_id = kExecutionId;
  e.recorded_at = at;
  e.payload = payload;
  return e;
}

// A listing execution whose only filled phases are `prepared` and the named ones.
OpenPriceExecution listing_execution(const std::vector<std::string>& names) {
  OpenPriceExecution execution;
  execution.kind = ExecutionKind::Listing;
  execution.rig_id = "42";
  execution.prepared = envelope_of(world().payloads.at("prepared"), T0);
  // With no names given, the prepared entry stays the latest one, which is the first case of the
  // table below.
  execution.latest = execution.prepared;
  // Entries lie one apart: `prepared` at T0, the first name at T0 + 1, the second at T0 + 2. The
  // completion time expected below counts on this spacing.
  std::uint64_t at = T0;
  for (const std::string& name : names) {
    const ExecutionPhase phase = ListingWorld::phase_of(name);
    Envelope e = envelope_of(world().payloads.at(name), ++at);
    // `later` has no slot for the prepared phase, hence the index minus one. Two names of the same
    // phase would share a slot and the second would replace the first, while `latest` follows the
    // order of the names.
    execution.later[phase_index(phase) - 1] = e;
    execution.latest = e;
  }
  return execution;
}

TEST(HistoryLatestEntry, EachEndOfTheJournalMapsToItsEntry) {
  struct Case {
    std::vector<std::string> phases;
    LatestJournalEntry latest;
    ExecutionPhase phase;
  };
  // The names are keys of the fixture's payload map. Several rows go straight from `prepared` to a
  // terminal payload, which works because the execution is put together in memory and no journal
  // operation has to accept the sequence. The six different results for the Terminal phase show
  // that the phase alone does not tell how an execution ended.
  const Case cases[] = {
      {{}, LatestJournalEntry::None, ExecutionPhase::Prepared},
      {{"armed"}, LatestJournalEntry::NonTerminal, ExecutionPhase::Armed},
      {{"armed", "claim_dispatch", "server", "provider", "out_unknown"}, LatestJournalEntry::NonTerminal,
       ExecutionPhase::WriteOutcome},
      {{"armed", "claim_dispatch", "server", "provider", "out_submitted", "readback", "settlement", "t_settled"},
       LatestJournalEntry::TerminalApplied, ExecutionPhase::Terminal},
      {{"t_not_sent"}, LatestJournalEntry::TerminalNotSent, ExecutionPhase::Terminal},
      {{"t_observed_terminal"}, LatestJournalEntry::TerminalHeld, ExecutionPhase::Terminal},
      {{"t_post_claim"}, LatestJournalEntry::PostClaimNotSent, ExecutionPhase::Terminal},
      {{"t_attempted"}, LatestJournalEntry::AttemptedNotApplied, ExecutionPhase::Terminal},
      {{"t_observed"}, LatestJournalEntry::ObservedAfterUnknown, ExecutionPhase::Terminal},
  };
  for (const Case& c : cases) {
    // The last name identifies the failing row; the row without names needs its own label because
    // back() on an empty vector is undefined.
    SCOPED_TRACE(c.phases.empty() ? std::string("prepared") : c.phases.back());
    const OpenExecutionSummary s = summarise_open_execution(listing_execution(c.phases));
    EXPECT_EQ(s.latest, c.latest);
    EXPECT_EQ(s.phase, c.phase);
    // The completion time is the latest entry's; nothing is completed before one.
    EXPECT_EQ(s.completed_at, c.phases.empty() ? 0 : T0 + c.phases.size());
  }

  // The classic form's not-applied terminal, which the listing form records separately.
  AuthorityWorld classic;
  // Filled by hand because the helper above builds listing executions only. The authority is held
  // beside the envelopes, and the terminal envelope goes both into its phase slot and into
  // `latest`, so the two agree.
  OpenPriceExecution execution;
  execution.kind = ExecutionKind::PriceAuthority;
  execution.price_authority = std::make_shared<const PreparedAuthority>(classic.authority);
  execution.prepared = envelope_of(classic.payloads.at("prepared"), T0);
  execution.latest = envelope_of(classic.payloads.at("t_attempted"), T0 + 7);
  execution.later[phase_index(ExecutionPhase::Terminal) - 1] = execution.latest;
  const OpenExecutionSummary s = summarise_open_execution(execution);
  EXPECT_EQ(s.latest, LatestJournalEntry::TerminalNotApplied);
  EXPECT_EQ(s.completed_at, T0 + 7);
  // The classic change: the price read before the write and the authority's candidate.
  ASSERT_TRUE(s.change.has_value());
  EXPECT_EQ(s.change->currency, classic.authority.currency);
  EXPECT_EQ(s.change->previous_price, "0.00012");
  EXPECT_EQ(s.change->new_price, classic.authority.candidate_price);
}

TEST(HistoryLatestEntry, AListingSettingsOperationCarriesNoPrice) {
  OpenPriceExecution execution = listing_execution({});
  // Works on a copy that is written back after the edit; std::get throws if the fixture's payload
  // is of another type, which fails the test.
  auto prepared = std::get<PreparedListingV2Payload>(execution.prepared.payload);
  prepared.operation.kind = ListingOperationKind::ListingSettings;
  prepared.operation.changes.min_hours = 4;
  // `execution.latest` keeps the unedited payload. Only `prepared` differs between the two
  // summaries of this test, so the presence of a change must be decided from the prepared entry.
  execution.prepared.payload = prepared;
  EXPECT_FALSE(summarise_open_execution(execution).change.has_value());

  // The minimum hours stay set, so settings changes next to a price do not suppress the price
  // change; the operation's kind makes the difference.
  prepared.operation.kind = ListingOperationKind::Combined;
  execution.prepared.payload = prepared;
  const auto change = summarise_open_execution(execution).change;
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->new_price, prepared.operation.price);
}

// Adds nothing to the fixture and only gives the suite its own name.
class ProfileHistory : public PricingRoad {};

// Follows one execution from an empty profile through preparation to its not-sent end and reads it
// back through the source after each stage. The steps share one handle and build on each other, so
// their order matters.
TEST_F(ProfileHistory, ReadsTheVerifiedJournalThroughTheHandle) {
  const ListingWorld& w = world();
  ProfileHistorySource source(handle());

  // Before any journal: nothing open, empty pages, the snapshot's generation.
  auto none = source.load_open_price_executions();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // A profile whose price journal never started has no finished executions
  // either, and the read leaves the handle open.
  auto finished = source.fetch_execution_history_page(std::nullopt, 64);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished->entries.empty());
  EXPECT_FALSE(finished->next);
  EXPECT_TRUE(handle().usable());
  ASSERT_TRUE(source.read_profile_generation().ok());
  EXPECT_EQ(*source.read_profile_generation(), generation());

  // The second argument goes up by one with each write: 0 to 3 here, 4 to 7 further down, which
  // leads to the generation 8 read near the end. A write added in between shifts the numbers after
  // it.
  ASSERT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
  ASSERT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
  ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
  ASSERT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kAt).ok());

  // The rebuilt lists show it as an execution still in progress.
  HistoryState state;
  ASSERT_TRUE(build_history_rows(state, source).ok());
  ASSERT_EQ(state.open_execution_rows.size(), 1u);
  EXPECT_EQ(state.open_execution_rows[0].key, "exec:" + kExecutionId);
  EXPECT_EQ(state.open_execution_rows[0].state, "In progress");
  EXPECT_EQ(state.pending_rows.size(), 0u);

  auto open = source.load_open_price_executions();
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->size(), 1u);
  const OpenExecutionSummary& s = open->front();
  EXPECT_EQ(s.execution_id, kExecutionId);
  EXPECT_EQ(s.rig_id, "42");
  EXPECT_EQ(s.phase, ExecutionPhase::Prepared);
  EXPECT_EQ(s.latest, LatestJournalEntry::None);
  // Preparing was recorded with the time kAt, yet it does not count as a completion.
  EXPECT_EQ(s.completed_at, 0u);
  const auto& a = w.road.execution.listing_authority;
  ASSERT_TRUE(s.change.has_value());
  EXPECT_EQ(s.change->currency, a.operation.currency);
  EXPECT_EQ(s.change->previous_price, a.before_snapshot.price);
  EXPECT_EQ(s.change->new_price, a.operation.price);

  // The not-sent end before any server claim, recorded through the real
  // operations: the journal closes it with a plain not-sent terminal.
  ASSERT_TRUE(record_pricing_request(handle(), 4, w.not_sent).ok());
  ASSERT_TRUE(record_execution_claim_started(handle(), 5, kExecutionId, w.not_sent, kAt).ok());
  Json reply = w.not_sent_reply(&w.not_sent, nullptr);
  // The id has to be in place before signing, because the signed text is what gets stored. The
  // same text then goes to the request's completion and to the execution's not-sent record.
  reply["request_id"] = std::string(pending_request_id(w.not_sent));
  const std::string reply_text = sign_reply(std::move(reply)).dump();
  ASSERT_TRUE(complete_pricing_request(handle(), 6, w.not_sent, stored_reply(reply_text)).ok());
  ASSERT_TRUE(
      record_post_claim_not_sent(handle(), 7, kExecutionId, w.not_sent, stored_reply(reply_text), kAt + 1).ok());

  open = source.load_open_price_executions();
  ASSERT_TRUE(open.ok());
  // The loader still returns the execution after its terminal entry. Moving it out of the open
  // rows is the work of build_history_rows, checked below with the `state` that held it as open.
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().latest, LatestJournalEntry::TerminalNotSent);
  EXPECT_EQ(open->front().phase, ExecutionPhase::Terminal);
  EXPECT_EQ(open->front().completed_at, kAt + 1);
  ASSERT_TRUE(build_history_rows(state, source).ok());
  EXPECT_TRUE(state.open_execution_rows.empty());
  ASSERT_FALSE(state.price_rows.empty());
  EXPECT_EQ(state.price_rows[0].key, "exec:" + kExecutionId);
  EXPECT_EQ(state.price_rows[0].state, "Not sent");

  // The pages are the pricing operations' own, unchanged.
  auto history = source.fetch_pricing_history_page(std::nullopt, 64);
  auto direct = fetch_pricing_history_page(handle(), std::nullopt, 64);
  ASSERT_TRUE(history.ok());
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(history->entries.size(), direct->entries.size());
  // Two pricing requests were recorded and completed above, the permit and the not-sent one.
  EXPECT_EQ(history->entries.size(), 2u);
  auto pending = source.fetch_pending_pricing_page(std::nullopt, 64);
  ASSERT_TRUE(pending.ok());
  auto automation = source.fetch_automation_history_page(std::nullopt, 64);
  ASSERT_TRUE(automation.ok());
  EXPECT_EQ(*source.read_profile_generation(), 8u);

  // A refused page size is the profile's failure, passed on.
  auto refused = source.fetch_pending_pricing_page(std::nullopt, 0);
  // Page size 64 was accepted by the same call above, so the size 0 alone causes this refusal.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw::pricing_ops_test
