/*
 * Checks the history view from two sides. The HistoryViewTest cases push an in-memory source
 * through refresh, load and relabel calls and compare the published view, its revision and the
 * number of source reads. The HistoryRows cases call the row formatters directly with hand-made
 * records and compare the exact wording. Control in the first group follows the generation: a test
 * that changes the source passes a new generation or asks for an explicit load to have it read
 * again, while changed names or controller operations need only a relabel. The last cases pin the
 * texts shown while no profile is open.
 */
#include "app/presentation/history_view.h"

#include <gtest/gtest.h>

#include "app/interfaces/no_profile_views.h"
#include "app/interfaces/worker_snapshot.h"
#include "app/tests/presentation/history_fixture.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

using testing_history::MemoryHistorySource;
using testing_history::pricing_row;

// GoogleTest builds a new fixture object for each test, so every case starts from the no-profile
// view at revision 0 with an empty source.
struct HistoryViewTest : ::testing::Test {
  HistoryState state = build_no_profile_history_view();
  MemoryHistorySource source;
  SharedStatus shared;
  PricingView pricing;
  KnownRigList known;

  // The generation comes from the argument, not from source.generation. Two calls with the
  // defaults therefore describe the same profile at the same generation, and a test passes 2 or 3
  // to say that the journal has moved on.
  void refresh(std::uint64_t generation = 1, const std::string& path = "/data/profile") {
    refresh_history_view(state, source, path, generation, shared, pricing, known);
  }
  // Takes neither path nor generation, so it works on the profile that an earlier refresh put into
  // the state.
  void load(HistoryLoadKind kind) { build_history_view(state, source, kind, shared, pricing, known); }
};

TEST_F(HistoryViewTest, EmptyProfileShowsLoadedEmptyTabsAfterPublishingTheLoadingViewFirst) {
  // Has to be set before the refresh, because the source copies the notice only on its first read.
  // The copy shows what was already published at that moment, which proves that the loading view
  // goes out before any journal read.
  source.watched = &state;
  refresh();
  EXPECT_EQ(source.notice_at_first_read, kHistoryLoadingNotice);
  const HistoryView& view = state.published;
  EXPECT_EQ(view.notice, kHistoryLoadedNotice);
  EXPECT_EQ(view.load_state, kHistoryLoaded);
  EXPECT_TRUE(view.price_rows.empty() && view.automation_rows.empty() && view.review_rows.empty() &&
              view.activity_rows.empty());
  EXPECT_FALSE(view.more_price || view.more_automation || view.more_activity);
  EXPECT_EQ(view.revision, 2u);  // the loading view, then the loaded one
}

TEST_F(HistoryViewTest, PagingStopsAtSixtyFourPagesAndARefreshKeepsTheExtent) {
  // 4480 rows make 70 pages of 64, six more than the view will load, so the limit is reached while
  // the source still has rows to give.
  source.fill(64 * 70);
  refresh();
  EXPECT_EQ(state.automation_rows.size(), 64u);
  EXPECT_TRUE(state.published.more_automation && state.published.more_price && state.published.more_activity);
  // The refresh loaded page one, so 63 further requests reach page 64 and 64 * 64 = 4096 rows.
  for (int i = 0; i < 63; ++i) load(HistoryLoadKind::MoreAutomation);
  EXPECT_EQ(state.automation_pages, 64u);
  EXPECT_EQ(state.automation_rows.size(), 4096u);
  // The flag goes down although 384 automation rows remain in the source: it says whether another
  // request would be served, not whether the source is exhausted.
  EXPECT_FALSE(state.published.more_automation);
  EXPECT_TRUE(state.published.more_price);
  // A further request does nothing; a rebuild reloads all 64 pages.
  const auto revision = state.published.revision;
  load(HistoryLoadKind::MoreAutomation);
  EXPECT_EQ(state.published.revision, revision);
  refresh(2);
  EXPECT_EQ(state.automation_rows.size(), 4096u);
  EXPECT_FALSE(state.published.more_automation);
  // Each list keeps its own extent. Only automation was paged further, so the rebuild brings back
  // a single page of price rows.
  EXPECT_EQ(state.price_rows.size(), 64u);
}

TEST_F(HistoryViewTest, FailedReadKeepsRowsAndReportsWithoutRetryingUntilAsked) {
  source.fill(3);
  refresh();
  ASSERT_EQ(state.price_rows.size(), 3u);
  source.fail = true;
  // The new generation makes the view read again, and that read meets the failure. The three rows
  // loaded at generation 1 have to survive it.
  refresh(2);
  EXPECT_EQ(state.published.load_state, kHistoryRefreshFailed);
  EXPECT_EQ(state.published.notice, kHistoryFailedNotice);
  EXPECT_EQ(state.published.price_rows.size(), 3u);
  source.fail = false;
  // Taken after the failed refresh, whose reads were counted as well, so the comparison below
  // covers only the repeated call.
  const int reads = source.reads;
  refresh(2);  // same generation: no retry
  EXPECT_EQ(source.reads, reads);
  // An explicit refresh reads again even though the generation is still 2; this is the way out of
  // the failed state when the profile itself does not change.
  load(HistoryLoadKind::Refresh);
  EXPECT_EQ(state.published.load_state, kHistoryLoaded);
}

TEST_F(HistoryViewTest, RepublishingKeepsTheRevisionAndAChangedTextRaisesItByOne) {
  source.fill(2);
  refresh();
  const auto revision = state.published.revision;
  refresh();
  EXPECT_EQ(state.published.revision, revision);
  // The completed rows made by fill() belong to rig 7, so this name alters their label while the
  // journal stays the same.
  shared.named_rigs.push_back({"7", "Garage rig", ""});
  refresh();
  // A step of exactly one shows that no loading view was published in between, unlike a first
  // load, which takes two steps.
  EXPECT_EQ(state.published.revision, revision + 1);
  EXPECT_EQ(state.published.price_rows[0].rig_label, "Garage rig \u00b7 Rig 7");
}

TEST_F(HistoryViewTest, APathChangeDropsTheOldProfilesRows) {
  source.fill(2);
  refresh();
  MemoryHistorySource other;
  // The generation is 1 for both profiles, so the path alone has to tell them apart. If
  // generations alone were compared, the rows of the first profile would stay on screen under the
  // second.
  refresh_history_view(state, other, "/data/other", 1, shared, pricing, known);
  EXPECT_TRUE(state.published.price_rows.empty());
  EXPECT_EQ(state.price_pages, 1u);
}

// Finished executions beyond one page: the same "more price" request
// that pages the exchanges brings the next page of executions, placed
// after the executions already listed and before the exchanges.
TEST_F(HistoryViewTest, FinishedExecutionsPageWithTheExchanges) {
  for (int i = 0; i < 70; ++i) {
    source.executions.push_back({"ex-" + std::to_string(i), "12", PreparedPriceChange{"BTC", "0.001", "0.002"},
                                 ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 0});
  }
  // Added last and not terminal, so the source leaves it out of the finished pages. It has to
  // appear in open_execution_rows and must not take a place among the 70 finished ones.
  source.executions.push_back({"open-1", "12", PreparedPriceChange{"BTC", "0.002", "0.003"},
                               ExecutionPhase::ProviderClaim, LatestJournalEntry::NonTerminal, 0});
  source.fill(3);
  // Reads the published rows rather than the working ones, so the order checked is the one a user
  // would see.
  const auto keys = [this] {
    std::vector<std::string> out;
    for (const HistoryRow& row : state.published.price_rows) out.push_back(row.key);
    return out;
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 70; ++i) expected.push_back("exec:ex-" + std::to_string(i));
  for (int i = 0; i < 3; ++i) expected.push_back("price:" + std::to_string(i));

  refresh();
  // The first view holds 67 keys: executions 0 to 63, then the three exchanges. The second page of
  // executions must later be inserted at position 64, not appended after the exchanges.
  std::vector<std::string> first(expected.begin(), expected.begin() + 64);
  first.insert(first.end(), expected.end() - 3, expected.end());
  EXPECT_EQ(keys(), first);
  ASSERT_EQ(state.open_execution_rows.size(), 1u);
  EXPECT_EQ(state.open_execution_rows[0].key, "exec:open-1");
  EXPECT_TRUE(state.published.more_price) << "the exchanges fit one page, the executions do not";

  // A failing page changes nothing and keeps the request open.
  source.fail = true;
  // The finished executions still have a page to give, so this request reaches the source and
  // fails there. Keeping more_price up lets the same request be repeated once reads work again.
  load(HistoryLoadKind::MorePrice);
  EXPECT_EQ(state.published.load_state, kHistoryRefreshFailed);
  EXPECT_EQ(keys(), first);
  EXPECT_TRUE(state.published.more_price);
  source.fail = false;

  load(HistoryLoadKind::MorePrice);
  EXPECT_EQ(state.published.load_state, kHistoryLoaded);
  EXPECT_EQ(keys(), expected);
  EXPECT_FALSE(state.published.more_price);
  // One page count covers both lists. The exchanges ended on page one, so the second request added
  // only the six remaining executions.
  EXPECT_EQ(state.price_pages, 2u);
  // A rebuild at a new generation reloads both pages, in the same order.
  refresh(2);
  EXPECT_EQ(keys(), expected);
  EXPECT_FALSE(state.published.more_price);
}

// The readback showed the price from before the change: History says in
// plain words that the marketplace kept it, for a refused write and for one
// whose outcome was unknown.
TEST(HistoryRows, AKeptOldPriceIsSaidInPlainWords) {
  struct Case {
    LatestJournalEntry latest;
    const char* state;
    const char* detail;
  };
  const Case cases[] = {
      {LatestJournalEntry::AttemptedNotApplied, "Not applied",
       "0.001 BTC \u2192 0.002 BTC. MiningRigRentals kept the old price."},
      {LatestJournalEntry::TerminalNotApplied, "Not applied",
       "0.001 BTC \u2192 0.002 BTC. MiningRigRentals kept the old price."},
      {LatestJournalEntry::ObservedAfterUnknown, "Held",
       "0.001 BTC \u2192 0.002 BTC. MiningRigRentals kept the old price. No retry was sent."},
  };
  for (const Case& c : cases) {
    OpenExecutionSummary e{"ex-1", "12", PreparedPriceChange{"BTC", "0.001", "0.002"}, ExecutionPhase::Terminal,
                           c.latest, 0};
    // Set by name after the aggregate initialisation, which covers only the leading fields. This
    // flag is what adds the sentence about the old price to an otherwise ordinary row.
    e.kept_old_price = true;
    // The formatter reports through this variable whether the row belongs to a finished execution;
    // the return value is empty when the execution gives no row at all.
    bool terminal = false;
    auto row = format_execution_block(e, terminal);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, c.state);
    EXPECT_EQ(row->detail, c.detail);
  }
}

// A write MRR accepted and a later readback closed is told as accepted,
// whatever the listing showed then: its outcome was never unknown.
TEST(HistoryRows, AnAcceptedWriteClosedFromALaterReadbackSaysItWasAccepted) {
  struct Case {
    LatestJournalEntry latest;
    bool kept_old_price;
    const char* detail;
  };
  // The first two cases differ only in kept_old_price, which changes the wording between "another
  // price" and "the price from before it again". The third shows that a held terminal entry reads
  // the same as one observed after an unknown result.
  const Case cases[] = {
      {LatestJournalEntry::ObservedAfterUnknown, false,
       "0.001 BTC \u2192 0.002 BTC. MiningRigRentals accepted the change, but its listing read back later showed "
       "another price; the change was closed from what the listing shows. No retry was sent."},
      {LatestJournalEntry::ObservedAfterUnknown, true,
       "0.001 BTC \u2192 0.002 BTC. MiningRigRentals accepted the change, but its listing read back later showed the "
       "price from before it again; the change was closed from what the listing shows. No retry was sent."},
      {LatestJournalEntry::TerminalHeld, false,
       "0.001 BTC \u2192 0.002 BTC. MiningRigRentals accepted the change, but its listing read back later showed "
       "another price; the change was closed from what the listing shows. No retry was sent."},
  };
  for (const Case& c : cases) {
    OpenExecutionSummary e{"ex-1", "12", PreparedPriceChange{"BTC", "0.001", "0.002"}, ExecutionPhase::Terminal,
                           c.latest, 0};
    e.kept_old_price = c.kept_old_price;
    // This flag replaces the "prior provider result unknown" wording that the same two entries get
    // without it, as ExecutionRowsByLatestEntry shows.
    e.write_accepted = true;
    bool terminal = false;
    auto row = format_execution_block(e, terminal);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "Held");
    EXPECT_EQ(row->detail, c.detail);
  }
  // An accepted write that settled is simply applied.
  OpenExecutionSummary settled{"ex-2", "12", PreparedPriceChange{"BTC", "0.001", "0.002"}, ExecutionPhase::Terminal,
                               LatestJournalEntry::TerminalApplied, 0};
  // For an applied entry the flag must add nothing: the detail stays the bare price change.
  settled.write_accepted = true;
  bool terminal = false;
  EXPECT_EQ(format_execution_block(settled, terminal)->detail, "0.001 BTC \u2192 0.002 BTC");
}

TEST(HistoryRows, ExecutionRowsByLatestEntry) {
  const std::string held =
      "Resolved conservatively \u2014 prior provider result unknown; later listing state superseded it. No retry "
      "was sent.";
  struct Case {
    LatestJournalEntry latest;
    ExecutionPhase phase;
    const char* title;
    const char* state;
    bool held_detail;
  };
  // The last two rows share the entry NonTerminal and differ only in phase: a provider claim reads
  // as "In progress", a write outcome as "Reconciling". The terminal rows take their state from
  // the entry alone.
  const Case cases[] = {
      {LatestJournalEntry::TerminalApplied, ExecutionPhase::Terminal, "Price change", "Applied", false},
      {LatestJournalEntry::TerminalNotApplied, ExecutionPhase::Terminal, "Price change", "Not applied", false},
      {LatestJournalEntry::TerminalHeld, ExecutionPhase::Terminal, "Price change", "Held", true},
      {LatestJournalEntry::TerminalNotSent, ExecutionPhase::Terminal, "Price change", "Not sent", false},
      {LatestJournalEntry::PostClaimNotSent, ExecutionPhase::Terminal, "Price change", "Not sent", false},
      {LatestJournalEntry::AttemptedNotApplied, ExecutionPhase::Terminal, "Price change", "Not applied", false},
      {LatestJournalEntry::ObservedAfterUnknown, ExecutionPhase::Terminal, "Price change", "Held", true},
      {LatestJournalEntry::None, ExecutionPhase::Prepared, "Price execution", "In progress", false},
      {LatestJournalEntry::NonTerminal, ExecutionPhase::ProviderClaim, "Price execution", "In progress", false},
      {LatestJournalEntry::NonTerminal, ExecutionPhase::WriteOutcome, "Price execution", "Reconciling", false},
  };
  for (const Case& c : cases) {
    OpenExecutionSummary e{"ex-1", "12", PreparedPriceChange{"BTC", "0.001", "0.002"}, c.phase, c.latest, 0};
    bool terminal = false;
    auto row = format_execution_block(e, terminal);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, c.title) << c.state;
    EXPECT_EQ(row->state, c.state);
    EXPECT_EQ(row->key, "exec:ex-1");
    EXPECT_EQ(row->rig_label, "Rig 12");
    const std::string change = "0.001 BTC \u2192 0.002 BTC";
    // Tested before the terminal flag because a held row is terminal too, yet its text replaces
    // the price change instead of following it.
    if (c.held_detail) {
      EXPECT_EQ(row->detail, held);
    } else if (terminal) {
      EXPECT_EQ(row->detail, change);
      // rfind with start 0 can match only at the beginning, so this is a prefix test. The date
      // after it depends on the local time zone and is left out.
      EXPECT_EQ(row->completed.rfind("Completed ", 0), 0u);
    } else {
      EXPECT_EQ(row->detail,
                change + ". No terminal provider settlement has been recorded; no applied result is claimed.");
      EXPECT_TRUE(row->completed.empty());
    }
  }
  // An execution without a price change, here a settings change, yields no row, so callers have to
  // check the result before using it.
  OpenExecutionSummary settings{"ex-2", "12", std::nullopt, ExecutionPhase::Prepared, LatestJournalEntry::None, 0};
  bool terminal = false;
  EXPECT_FALSE(format_execution_block(settings, terminal));
}

TEST(HistoryRows, ExchangeCycleAndPendingRows) {
  // The two rows differ in the request id and in the last digit of the domain. Only the v1 domain
  // gives "Expired readback"; v2 falls through to the general response text, so the domain is
  // matched whole and not by its beginning.
  const auto expired = format_expired_readback_block(
      pricing_row("req-1", "pricing_settle", "5", "LTC", "velmorant.brackenway.expired-listing-observation/v1"));
  EXPECT_EQ(expired.title, "Expired readback");
  EXPECT_EQ(expired.state, "Refreshing");
  const auto response = format_expired_readback_block(
      pricing_row("req-2", "pricing_settle", "5", "LTC", "velmorant.brackenway.expired-listing-observation/v2"));
  EXPECT_EQ(response.title, "Pricing response");
  EXPECT_EQ(response.detail,
            "LTC pricing settle completed in the local signed journal. Receipt presence does not prove provider send "
            "or settlement.");
  EXPECT_EQ(response.key, "price:req-2");

  EXPECT_TRUE(response.completed.empty());  // the test row's request carries no issue time

  // The key comes from the history id 42, not from the cycle id "c". The code has no wording of
  // its own, so it is spelled out with both underscores and hyphens turned into spaces.
  const auto cycle = format_cycle_block({42, "c", CycleOutcome::Cancelled, 0, "cycle_provider_not-sent"});
  EXPECT_EQ(cycle.key, "auto:42");
  EXPECT_EQ(cycle.state, "Cancelled");
  EXPECT_EQ(cycle.detail,
            "Local cycle outcome: cycle provider not sent. A completed cycle is not proof that a provider price "
            "settled.");

  // The empty rig id must give an empty label, not a bare "Rig" with nothing after it.
  const auto pending = format_pending_request_block(pricing_row("req-3", "pricing_permit", "", "DOGE"));
  EXPECT_EQ(pending.key, "pending-price:req-3");
  EXPECT_TRUE(pending.rig_label.empty());
  EXPECT_EQ(pending.detail,
            "DOGE pricing permit is saved locally and awaiting its typed recovery path. No provider settlement is "
            "claimed.");
}

TEST(HistoryRows, CycleOutcomesReadInPlainWords) {
  struct Case {
    const char* code;
    const char* words;
  };
  const Case cases[] = {
      {"cycle_shared_rate_partial",
       "the shared rate settled for some rigs; the others wait for a fresh recommendation"},
      {"cycle_applied", "the new price was applied and settled"},
      {"cycle_cancelled", "stopped before any price was sent"},
      {"cycle_integrity_unbound_failed", "the marketplace write failed (the target's saved record did not match)"},
      // A code this version does not know still reads, as words.
      {"cycle_integrity_unbound_other", "cycle integrity unbound other"},
      {"cycle_from-later_version", "cycle from later version"},
  };
  for (const Case& c : cases) {
    // The outcome is Held for every case, so the differences in wording can come only from the
    // code. "cycle_integrity_unbound_failed" has its own words while
    // "cycle_integrity_unbound_other" is spelled out, which shows that a shared beginning is not
    // enough for a match.
    const auto row = format_cycle_block({1, "c", CycleOutcome::Held, 0, c.code});
    EXPECT_EQ(row.detail, std::string("Local cycle outcome: ") + c.words +
                              ". A completed cycle is not proof that a provider price settled.")
        << c.code;
  }
}

TEST(HistoryRows, APricingResponseShowsWhenItWasRequested) {
  PricingRow exchange = pricing_row("req-2", "pricing_settle", "5", "LTC", "velmorant.brackenway.pricing/v1");
  // pricing_row leaves this field out, and without it the completed text is empty. It is added to
  // the request, not to the completion, hence the word "Requested".
  exchange.pending.request["issued_at"] = 1'700'000'000;
  const auto row = format_expired_readback_block(exchange);
  // The expected text uses the same formatter as the view, so the test holds in any time zone.
  EXPECT_EQ(row.completed, "Requested " + format_local_datetime(1'700'000'000));
}

TEST_F(HistoryViewTest, AutomaticCyclesAreListedNewestFirstAcrossPages) {
  // Gives history ids 1 to 70. The first page runs from 70 down to 7, and the second continues
  // below 7 with 6 down to 1, so no id is repeated or skipped at the border.
  source.fill(70);
  refresh();
  ASSERT_EQ(state.automation_rows.size(), 64u);
  EXPECT_EQ(state.automation_rows.front().key, "auto:70");
  EXPECT_EQ(state.automation_rows.back().key, "auto:7");
  load(HistoryLoadKind::MoreAutomation);
  ASSERT_EQ(state.automation_rows.size(), 70u);
  EXPECT_EQ(state.automation_rows.back().key, "auto:1");
  EXPECT_FALSE(state.published.more_automation);
}

TEST_F(HistoryViewTest, EachPriceChangeSaysWhetherAutomaticPricingOrAManualApplyMadeIt) {
  const PreparedPriceChange change{"BTC", "0.001", "0.002"};
  source.executions = {
      {"ex-auto", "101", change, ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 1'700'000'000},
      {"ex-hand", "102", change, ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 1'700'000'100},
      {"ex-held", "102", change, ExecutionPhase::Terminal, LatestJournalEntry::TerminalHeld, 1'700'000'200},
      {"ex-open", "101", change, ExecutionPhase::ProviderClaim, LatestJournalEntry::NonTerminal, 0},
  };
  // Listed in another order than the executions, and without "ex-hand", so a match by position
  // instead of by id would mark the wrong rows.
  source.automatic_ids = {"ex-open", "ex-auto", "ex-held"};
  refresh();
  auto detail_of = [&](const std::string& key) {
    // Both lists are searched because the open execution is kept apart from the finished ones. An
    // unknown key gives "missing", which fails the comparison with a readable message.
    for (const auto& rows : {state.price_rows, state.open_execution_rows}) {
      for (const HistoryRow& row : rows) {
        if (row.key == key) return row.detail;
      }
    }
    return std::string("missing");
  };
  const std::string arrow = "0.001 BTC \u2192 0.002 BTC";
  EXPECT_EQ(detail_of("exec:ex-auto"), "Automatic pricing: " + arrow);
  EXPECT_EQ(detail_of("exec:ex-hand"), "Manual Apply: " + arrow);
  // The origin goes in front of whatever the row says otherwise, be it the held explanation or the
  // open-execution notice, so only the beginning is compared here.
  EXPECT_EQ(detail_of("exec:ex-held").rfind("Automatic pricing: Resolved conservatively", 0), 0u);
  EXPECT_EQ(detail_of("exec:ex-open").rfind("Automatic pricing: " + arrow + ". No terminal", 0), 0u);
  // When the marks cannot be read, the rows claim neither.
  source.automatic_read_fails = true;
  refresh(2);
  // "ex-hand" loses its "Manual Apply" too: without the list of marks, the absence of a mark
  // proves nothing.
  EXPECT_EQ(detail_of("exec:ex-auto"), arrow);
  EXPECT_EQ(detail_of("exec:ex-hand"), arrow);
  // Failing to read the marks costs only the prefix; the lists count as loaded and no failure is
  // reported.
  EXPECT_EQ(state.published.load_state, kHistoryLoaded);
}

// A cycle's row says what its own results settled, whatever code it was
// closed with: a cycle stopped between the members of a shared rate after
// one was written never reads as stopped before any price was sent.
TEST_F(HistoryViewTest, ACyclesRowNamesTheRigsItsResultsSettled) {
  struct Case {
    std::string code;
    std::vector<std::string> settled;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"cycle_cancelled", {"102"}, "stopped after Demo rig two · Rig 102 was written and settled"},
      {"cycle_cancelled", {}, "stopped before any price was sent"},
      {"cycle_interrupted_before_recommendation", {"101", "102"},
       "Rig 101 and Demo rig two · Rig 102 were written and settled"},
      {"cycle_shared_rate_partial", {"101"},
       "the shared rate settled for some rigs; the others wait for a fresh recommendation; Rig 101 was written and "
       "settled"},
      {"cycle_shared_rate_settled", {"101", "102"},
       "the shared rate settled for every rig (Rig 101 and Demo rig two · Rig 102)"},
  };
  // The known rig list is used only when an account is set. Rig 102 then has a name and rig 101
  // has none, so the expected texts cover both label forms.
  known.account = "owner";
  known.rigs = {{"102", "Demo rig two"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "cycle-" + std::to_string(i);
    source.automation.push_back({static_cast<std::int64_t>(i + 1), id, CycleOutcome::Cancelled,
                                 1'700'000'000 + static_cast<std::int64_t>(i), cases[i].code});
    // Keyed by the cycle id used in the row above. The values are the execution ids, the rigs
    // settled and the size of the shared rate. An empty settled list leaves the wording of the
    // code alone, as the second case expects.
    source.cycle_writes[id] = CycleWrites{{}, cases[i].settled, 0};
  }
  refresh();
  ASSERT_EQ(state.automation_rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Newest first.
    const HistoryRow& row = state.automation_rows[cases.size() - 1 - i];
    EXPECT_EQ(row.detail, "Local cycle outcome: " + cases[i].outcome +
                              ". A completed cycle is not proof that a provider price settled.")
        << cases[i].code;
  }
  // When the results cannot be read, each row reads by its stored code and
  // the lists still load.
  source.cycle_writes_fail = true;
  refresh(2);
  EXPECT_EQ(state.published.load_state, kHistoryLoaded);
  // The last row is case 0, which named rig 102 a moment ago. With the results unreadable it falls
  // back to the plain meaning of "cycle_cancelled".
  EXPECT_EQ(state.automation_rows.back().detail.rfind("Local cycle outcome: stopped before any price was sent.", 0),
            0u)
      << state.automation_rows.back().detail;
  source.cycle_writes_fail = false;

  // A page loaded later reads the same way.
  source.automation.clear();
  // Cleared along with the rows because fill() uses the ids "cycle-0" onwards again, and the old
  // results would otherwise attach to the new cycles.
  source.cycle_writes.clear();
  source.fill(70);
  // "cycle-0" has history id 1, the oldest of 70, so its row arrives only with the second page.
  // Finding "(Rig 7)" there shows that the results are applied to later pages as well.
  source.cycle_writes["cycle-0"] = CycleWrites{{}, {"7"}, 0};
  refresh(3);
  load(HistoryLoadKind::MoreAutomation);
  ASSERT_EQ(state.automation_rows.back().key, "auto:1");
  EXPECT_NE(state.automation_rows.back().detail.find("(Rig 7)"), std::string::npos)
      << state.automation_rows.back().detail;
}

// An automatic write of a shared rate says why its price is the cohort's,
// in the first rows and in the rows paged in later alike.
TEST_F(HistoryViewTest, AnAutomaticSharedRateWriteSaysItIsTheSharedRate) {
  const PreparedPriceChange change{"BTC", "0.000000395352", "0.0000003876"};
  source.executions = {
      {"ex-shared", "102", change, ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 1'700'000'000},
      {"ex-alone", "101", change, ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 1'700'000'100},
  };
  source.automatic_ids = {"ex-shared", "ex-alone"};
  source.automation = {{1, "cycle-shared", CycleOutcome::Applied, 1'700'000'000, "cycle_shared_rate_settled"},
                       {2, "cycle-alone", CycleOutcome::Applied, 1'700'000'100, "cycle_applied"}};
  // The execution id links the write to its cycle, and the 2 is the number of rigs sharing the
  // rate. Only rig 102 is listed as settled, so the "2 rigs" in the text cannot come from the
  // length of that list.
  source.cycle_writes["cycle-shared"] = CycleWrites{{"ex-shared"}, {"102"}, 2};
  // A size of 0 means that no rate was shared, and the row gets the plain "Automatic pricing"
  // prefix.
  source.cycle_writes["cycle-alone"] = CycleWrites{{"ex-alone"}, {"101"}, 0};
  refresh();
  const std::string arrow = "0.000000395352 BTC \u2192 0.0000003876 BTC";
  ASSERT_EQ(state.price_rows.size(), 2u);
  EXPECT_EQ(state.price_rows[0].detail, "Automatic pricing (shared rate of 2 rigs): " + arrow);
  EXPECT_EQ(state.price_rows[1].detail, "Automatic pricing: " + arrow);
}

// A history read from the profile alone, before any rig is read this run:
// the prices are per the unit the execution recorded, and the rig is named
// by the signed rig names the account's verification brought back.
TEST_F(HistoryViewTest, RowsKeepTheRecordedUnitAndTakeTheSignedRigNames) {
  // The last three values are the price unit, the advertised capacity and its unit. They travel
  // with the execution, so the row can show them although no rig has been read.
  source.executions.push_back({"ex-1", "102",
                               PreparedPriceChange{"BTC", "0.000000395352", "0.0000004", "th", "40", "th"},
                               ExecutionPhase::Terminal, LatestJournalEntry::TerminalApplied, 1'700'000'000});
  refresh();
  ASSERT_EQ(state.published.price_rows.size(), 1u);
  EXPECT_EQ(state.published.price_rows[0].price_unit, "th");
  // The advertised rate the execution recorded values the rig's day.
  EXPECT_EQ(state.published.price_rows[0].advertised_capacity, "40");
  EXPECT_EQ(state.published.price_rows[0].advertised_unit, "th");
  EXPECT_EQ(state.published.price_rows[0].rig_label, "Rig 102");
  shared.rig_evidence = {{"102", "Demo rig two", "sha256"}};
  // The name reaches the published row through a relabel alone, with the generation unchanged and
  // no load requested.
  relabel_history_view(state, shared, pricing, known);
  EXPECT_EQ(state.published.price_rows[0].rig_label, "Demo rig two · Rig 102");
  // The listing snapshot's rows name it too.
  shared.rig_evidence.clear();
  shared.observation_rows.push_back(RigDetail{});
  shared.observation_rows.back().rig_id = "102";
  shared.observation_rows.back().name = "Demo rig two";
  load(HistoryLoadKind::Refresh);
  EXPECT_EQ(state.published.price_rows[0].rig_label, "Demo rig two · Rig 102");
}

TEST_F(HistoryViewTest, RigNamesThatArriveLaterRelabelRowsWithoutAJournalRead) {
  source.executions.push_back({"ex-1", "101", PreparedPriceChange{"BTC", "0.001", "0.002"}, ExecutionPhase::Terminal,
                               LatestJournalEntry::TerminalApplied, 1'700'000'000});
  refresh();
  ASSERT_EQ(state.published.price_rows.size(), 1u);
  EXPECT_EQ(state.published.price_rows.front().rig_label, "Rig 101");
  const int reads = source.reads;
  const auto revision = state.published.revision;
  // The same names change nothing.
  relabel_history_view(state, shared, pricing, known);
  EXPECT_EQ(state.published.revision, revision);
  shared.named_rigs = {{"101", "Demo rig one", ""}};
  relabel_history_view(state, shared, pricing, known);
  EXPECT_EQ(state.published.price_rows.front().rig_label, "Demo rig one \u00b7 Rig 101");
  EXPECT_EQ(state.published.revision, revision + 1);
  // The source counts its open execution read and its paged reads, so an equal count shows that
  // the new label was built from rows already held in the state.
  EXPECT_EQ(source.reads, reads);
}

// A controller operation the account tick saves, and later closes, is
// current activity at once: Activity never lists nothing beside it while it
// waits for a journal read.
TEST_F(HistoryViewTest, ControllerOperationsTheTickSavesAndClosesAreCurrentActivityWithoutAJournalRead) {
  refresh();
  ASSERT_TRUE(state.published.activity_rows.empty());
  // Taken after the first refresh, so everything below has to be done without another counted
  // read.
  const int reads = source.reads;
  const auto revision = state.published.revision;
  // The first value is the rig id, which gives the label "Rig 101". No journal entry backs this
  // row; it exists only as long as the shared status lists the operation.
  shared.saved_controller_operations = {{"101", "req-1", "7", "acct"}};
  relabel_history_view(state, shared, pricing, known);
  ASSERT_EQ(state.published.activity_rows.size(), 1u);
  EXPECT_EQ(state.published.activity_rows[0].title, "Controller recovery");
  EXPECT_EQ(state.published.activity_rows[0].rig_label, "Rig 101");
  EXPECT_EQ(state.published.revision, revision + 1);
  // The same lists change nothing; the closed operation leaves.
  relabel_history_view(state, shared, pricing, known);
  EXPECT_EQ(state.published.revision, revision + 1);
  shared.saved_controller_operations.clear();
  relabel_history_view(state, shared, pricing, known);
  // The activity list is rebuilt from the current operations rather than added to, so the closed
  // one disappears at the next relabel.
  EXPECT_TRUE(state.published.activity_rows.empty());
  EXPECT_EQ(source.reads, reads);
}

TEST(HistoryRows, RigNamesAndLabels) {
  SharedStatus shared;
  // Three kinds of name: a blank one counts as no name and leaves "Rig 1", a usable one is shown
  // as it is, and one containing an e-mail address is replaced as a whole, not just in the part
  // that holds the address.
  shared.named_rigs = {{"1", "   ", ""}, {"2", "Old", ""}, {"3", "Contact bob@example.com", ""}};
  KnownRigList known;
  known.rigs = {{"2", "Newer"}};
  auto names = collect_rig_names(shared, known);
  EXPECT_EQ(format_rig_label("1", names), "Rig 1");
  EXPECT_EQ(format_rig_label("2", names), "Old \u00b7 Rig 2");  // the known list counts only with an account
  EXPECT_EQ(format_rig_label("3", names), "[redacted provider content] \u00b7 Rig 3");
  EXPECT_EQ(format_rig_label("", names), "");
  known.account = "owner";
  // The names have to be collected again, because the earlier result was built while no account
  // was set. With the account present, the known list wins over named_rigs for rig 2.
  names = collect_rig_names(shared, known);
  EXPECT_EQ(format_rig_label("2", names), "Newer \u00b7 Rig 2");
}

TEST(HistoryRows, ReviewRow) {
  PricingView pricing;
  // Without a signed review there is no row at all, rather than a row with empty fields.
  EXPECT_TRUE(format_review_block(pricing, {}).empty());
  pricing.review = SignedReview{"rv-1", "9", "BTC", "0.5", "Held by policy.", 0, 3};
  const auto rows = format_review_block(pricing, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "Held");
  // Compared only up to "Expires", since what follows is a time.
  EXPECT_EQ(rows[0].detail.rfind("Candidate BTC 0.5. Held by policy. Expires ", 0), 0u);
}

TEST(HistoryPlaceholder, NoProfileViewRepublishedKeepsRevisionZero) {
  HistoryState state = build_no_profile_history_view();
  EXPECT_EQ(state.published.notice, kHistoryNoProfileNotice);
  // Gives the working notice the text that is already published, so publishing finds nothing
  // changed and the revision stays at 0.
  state.notice = state.published.notice;
  publish_history_view(state, {}, {});
  EXPECT_EQ(state.published.revision, 0u);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST(EmptySnapshot, HoldsTheGuidanceTextsAndNoRigs) {
  const WorkerSnapshot s = empty_worker_snapshot();
  EXPECT_EQ(s.status_text, "Choose your saved profile or explicitly create a new one.");
  EXPECT_EQ(s.known_rigs.label, "Save and validate MiningRigRentals credentials to load owned rigs.");
  // A refresh of the rig list is allowed even though there is no account and no rig yet.
  EXPECT_TRUE(s.known_rigs.rigs.empty() && s.known_rigs.refresh_allowed && !s.known_rigs.account);
  EXPECT_EQ(s.history.notice, "Open a local profile to view its native history and current activity.");
  // Zero stands for a view that has not been published since it was built; the first load of a
  // profile then raises it to 1 for the loading view and 2 for the loaded one.
  EXPECT_EQ(s.history.revision, 0u);
  EXPECT_EQ(s.pricing.readiness_text, "Open the local profile before changing pricing policy.");
  EXPECT_EQ(s.market.marker, 255);
  EXPECT_EQ(s.market.public_connections, 4);
  // The generation is absent rather than zero while no profile is open.
  EXPECT_FALSE(s.profile_generation);
  const SharedStatus account = build_no_profile_account_view();
  EXPECT_EQ(account.status_text, "Open your local profile before signing in.");
  EXPECT_TRUE(account.observation_rows.empty() && !account.account_verified);
}

}  // namespace
}  // namespace bw
