// The rig lists and account lines: which rigs the selection list and the
// chosen-rig cards show and with which names, the counts, the confirmation
// evidence that clears the owner's confirmation when it changes, the
// last-check and preparation lines, and the selection handler.
#include "desktop/view_models/rig_rows.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringListModel>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/interfaces/snapshot_scope_refusal.h"
#include "app/interfaces/worker_commands.h"
#include "desktop/workspace/rig_selection_handler.h"
#include "profile/price_journal/archive/segment_image.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

// A null model or one of another type reads as an empty list, so the comparison in the test fails
// with a message instead of crashing.
QStringList texts_of(QObject* model) {
  auto* list = dynamic_cast<QStringListModel*>(model);
  return list != nullptr ? list->stringList() : QStringList();
}

// Returns a reference into the model itself, so there is no empty value to fall back on: a model
// of the wrong type ends the run.
template <class Model>
const Model& rows_of(QObject* model) {
  auto* typed = dynamic_cast<Model*>(model);
  if (typed == nullptr) std::abort();
  return *typed;
}

// An eligible rig gets the largest 64-bit deadline, so no `now` in these tests reaches it. An
// ineligible one gets deadline 0 and keeps the default refusal, which the tests expect to read as
// NotControlled.
RigControlReadiness controlled(std::string rig_id, bool eligible) {
  RigControlReadiness r;
  r.rig_id = std::move(rig_id);
  r.scope_ready = eligible;
  r.scope_ready_until = eligible ? ~std::uint64_t{0} : 0;  // never runs out here
  return r;
}

// Ready when the worker published it, until `until` (Unix seconds), when
// its verification is two minutes old.
RigControlReadiness lapsed(std::string rig_id, std::uint64_t until) {
  // The refusal is filled in although the rig is still marked ready: once `until` passes, the rows
  // must give this reason without a new publication from the worker.
  RigControlReadiness r = controlled(std::move(rig_id), true);
  r.scope_ready_until = until;
  r.scope_refusal = static_cast<std::uint8_t>(ScopeRefusal::VerificationOld);
  return r;
}

// The refresh of the selected rigs is offered exactly while it can run, and
// says otherwise what holds it back: the worker publishes readiness only when
// something happens, so a verification that grew old since counts here.
TEST(RigRows, TheSelectedRigsRefreshIsOfferedOnlyWhileItCanRunAndSaysWhyNot) {
  // Expected reasons come from the shared text function, so the cases check which reason is chosen
  // and for which rig, not its wording.
  const std::string old_101 = scope_refusal_text(ScopeRefusal::VerificationOld, "101");
  struct Case {
    const char* what;
    std::vector<RigControlReadiness> readiness;
    std::set<std::string> selected;
    std::uint64_t now;
    bool earlier_read;
    int eligible;
    bool offered;  // both the refresh's own flag and the selection's
    std::string reason;
  };
  // The deadline is exclusive: with `until` 1000 a rig is ready at 999 and no longer at 1000.
  // `eligible` counts the rigs the worker published as ready, not the selected ones, so selecting
  // the unlisted rig 7 still leaves a count of 1 for rig 101 while the refresh is refused.
  const std::vector<Case> cases = {
      {"fresh", {lapsed("101", 1000)}, {"101"}, 999, false, 1, true, ""},
      {"the verification grew old", {lapsed("101", 1000)}, {"101"}, 1000, false, 0, false, old_101},
      {"one of two grew old",
       {lapsed("101", 1000), lapsed("102", 2000)},
       {"101", "102"},
       1500,
       false,
       1,
       false,
       old_101},
      {"never ready: its own reason",
       {controlled("101", false)},
       {"101"},
       999,
       false,
       0,
       false,
       scope_refusal_text(ScopeRefusal::NotControlled, "101")},
      {"a rig the worker lists nothing of",
       {lapsed("101", 1000)},
       {"7"},
       999,
       false,
       1,
       false,
       scope_refusal_text(ScopeRefusal::NotControlled, "7")},
      {"nothing selected",
       {lapsed("101", 1000)},
       {},
       999,
       false,
       1,
       false,
       scope_refusal_text(ScopeRefusal::NoRigs, "")},
      {"an earlier read awaits its check",
       {lapsed("101", 1000)},
       {"101"},
       999,
       true,
       1,
       false,
       scope_refusal_text(ScopeRefusal::EarlierRead, "")},
  };
  for (const Case& c : cases) {
    WindowModel window;
    SharedStatus shared;
    // With a session present the refusals below concern the rigs; without one the sign-in text
    // would take their place, as the end of this test shows.
    shared.account_session = true;
    shared.rig_control_readiness = c.readiness;
    shared.extension_pending_read = c.earlier_read;
    RigSelection selection;
    selection.rig_ids = c.selected;
    build_rig_rows(window, empty_worker_snapshot(), shared, selection, c.now);
    EXPECT_EQ(window.rigs().eligible_rig_count(), c.eligible) << c.what;
    // An expected true needs both flags. An expected false needs just one of them off, as when an
    // earlier read is pending although rig 101 itself is ready.
    EXPECT_EQ(window.rigs().observation_refresh_ready() && window.rigs().selection_all_eligible(), c.offered) << c.what;
    EXPECT_EQ(window.rigs().observation_refresh_reason().toStdString(), c.reason) << c.what;
  }
  // Without an account session (a profile closed and opened again in one
  // run) the way on is a sign-in, not the preparation alone, and Refresh
  // all owned rigs is no remedy anywhere.
  WindowModel window;
  // This status has no session and no readiness for rig 101 either, so the missing sign-in must
  // win over the reason NotControlled.
  SharedStatus signed_out;
  RigSelection selection;
  selection.rig_ids = {"101"};
  build_rig_rows(window, empty_worker_snapshot(), signed_out, selection, 999);
  EXPECT_EQ(window.rigs().observation_refresh_reason().toStdString(),
            "Not signed in: sign in, then prepare rig 101 in Pricing for a signed snapshot.");
  for (const ScopeRefusal reason : {ScopeRefusal::NotControlled, ScopeRefusal::VerificationOld}) {
    EXPECT_EQ(scope_refusal_text(reason, "101").find("Refresh all owned rigs"), std::string::npos)
        << static_cast<int>(reason);
  }
}

TEST(RigSelectionRows, KnownRigsCountOnlyWithAnAccountAndEvidenceAlwaysAddsRows) {
  SharedStatus shared;
  // Rig 100 has its names here and an entry with empty names in the known list below, so the test
  // can tell which source a label came from.
  shared.rig_evidence = {{"100", "South B", "scrypt"}};
  shared.pending_confirmation_rigs = {{"7", 2}};
  KnownRigList known;
  known.rigs = {{"99", "North A", "sha256"}, {"100", "", ""}};
  RigSelection selection;
  selection.rig_ids = {"5"};

  auto rows = build_rig_selection_rows(shared, known, selection);
  // The rows are the union of the selection (5), the pending confirmations (7) and the evidence
  // (100). Rig 99 stands in the known list alone and so stays out.
  ASSERT_EQ(rows.size(), 3u) << "no account: the known rigs add no rows";
  EXPECT_EQ(rows[0].rig_id, QStringLiteral("5"));
  // No source names rig 5, so its label is made from the id and the algorithm gets a placeholder.
  EXPECT_EQ(rows[0].label, QStringLiteral("Rig 5"));
  EXPECT_EQ(rows[0].algorithm, QStringLiteral("Algorithm unavailable"));
  EXPECT_TRUE(rows[0].selected);
  EXPECT_EQ(rows[2].label, QStringLiteral("South B")) << "the evidence lends its names";
  // Rig 100 is in the known list too, but without an account that list does not make it a known
  // rig.
  EXPECT_FALSE(rows[2].known);

  // Setting the account is the one change, so the added row for 99 and the `known` marks come from
  // it.
  known.account = "owner-1";
  rows = build_rig_selection_rows(shared, known, selection);
  ASSERT_EQ(rows.size(), 4u);
  // Ids are ordered as numbers here; compared as text, "100" would come before "99".
  EXPECT_EQ(rows[2].rig_id, QStringLiteral("99")) << "99 comes before 100";
  EXPECT_EQ(rows[2].label, QStringLiteral("North A"));
  EXPECT_TRUE(rows[2].known);
  EXPECT_EQ(rows[3].label, QStringLiteral("South B")) << "an empty owner name falls back to the evidence";
  EXPECT_EQ(rows[3].algorithm, QStringLiteral("scrypt"));
  EXPECT_TRUE(rows[3].known);
}

TEST(ChosenRigs, ASelectedRigThatIsNotControlledIsListedButNotEligible) {
  WindowModel window;
  WorkerSnapshot snapshot = empty_worker_snapshot();
  snapshot.known_rigs.account = "owner-1";
  snapshot.known_rigs.rigs = {{"7", "North A", "sha256"}};
  SharedStatus shared;
  // Rig 7 is prepared and has a name in the known list; rig 42 is published as not ready and has
  // no name anywhere.
  shared.rig_control_readiness = {controlled("7", true), controlled("42", false)};
  RigSelection selection;

  build_rig_rows(window, snapshot, shared, selection, 1000);
  EXPECT_EQ(window.rigs().selected_rig_count(), 0);
  EXPECT_FALSE(window.rigs().selection_all_eligible()) << "an empty selection is not all eligible";
  // The count does not depend on the selection: rig 7 is eligible although nothing is selected
  // yet.
  EXPECT_EQ(window.rigs().eligible_rig_count(), 1);

  selection.rig_ids = {"7"};
  build_rig_rows(window, snapshot, shared, selection, 1000);
  EXPECT_TRUE(window.rigs().selection_all_eligible());

  // Rig 300 is in no list of the worker's, so its selection alone has to give it a row.
  selection.rig_ids = {"7", "300"};
  build_rig_rows(window, snapshot, shared, selection, 1000);
  EXPECT_EQ(window.rigs().selected_rig_count(), 2);
  EXPECT_FALSE(window.rigs().selection_all_eligible());
  // The reference is taken after the last build, so it shows the rows of the selection 7 and 300.
  const auto& rows = rows_of<ChosenRigRowModel>(window.rigs().chosen_rig_rows()).rows();
  ASSERT_EQ(rows.size(), 3u);
  // The two flags after the id are eligible and selected. One selected rig that is not eligible is
  // enough to turn `selection_all_eligible` off, although rig 7 still qualifies.
  EXPECT_EQ(rows[2], (ChosenRigRow{QStringLiteral("300"), false, true}));
  EXPECT_EQ(rows[1], (ChosenRigRow{QStringLiteral("42"), false, false}));
  // A rig with a known name shows the name before its id; rigs 42 and 300 have none and begin with
  // the id.
  EXPECT_EQ(texts_of(window.rigs().chosen_rig_labels()),
            (QStringList{QStringLiteral("North A \u00b7 Rig 7 \u00b7 Selected"),
                         QStringLiteral("Rig 42 \u00b7 Not selected"), QStringLiteral("Rig 300 \u00b7 Selected")}));
}

TEST(ChosenRigs, TheAccountReadsRigsAreListedBeforeAnyPreparation) {
  WindowModel window;
  WorkerSnapshot snapshot = empty_worker_snapshot();
  // The rigs are given in descending order, so the ascending rows below prove that the builder
  // sorts them.
  snapshot.known_rigs.rigs = {{"102", "Demo rig two", "sha256"}, {"101", "Demo rig one", "sha256"}};
  SharedStatus shared;
  RigSelection selection;

  build_rig_rows(window, snapshot, shared, selection, 1000);
  EXPECT_TRUE(rows_of<ChosenRigRowModel>(window.rigs().chosen_rig_rows()).rows().empty())
      << "without an account the list is not the owner's";

  // The same rigs count once the account is set; nothing else changes between the two builds.
  snapshot.known_rigs.account = "owner-1";
  build_rig_rows(window, snapshot, shared, selection, 1000);
  const auto& rows = rows_of<ChosenRigRowModel>(window.rigs().chosen_rig_rows()).rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ChosenRigRow{QStringLiteral("101"), false, false}));
  EXPECT_EQ(rows[1], (ChosenRigRow{QStringLiteral("102"), false, false}));
  EXPECT_EQ(texts_of(window.rigs().chosen_rig_labels()),
            (QStringList{QStringLiteral("Demo rig one \u00b7 Rig 101 \u00b7 Not selected"),
                         QStringLiteral("Demo rig two \u00b7 Rig 102 \u00b7 Not selected")}));
  // Eligibility comes from the published readiness, which is empty here, and not from the
  // account's own list.
  EXPECT_EQ(window.rigs().eligible_rig_count(), 0) << "listed is not prepared";
}

TEST(ChosenRigs, ThePricingSummaryFollowsAutomationAndTheSavedPolicy) {
  WindowModel window;
  WorkerSnapshot snapshot = empty_worker_snapshot();
  SharedStatus shared;
  shared.rig_control_readiness = {controlled("7", true), controlled("8", true)};
  SavedPolicyState policy;
  policy.reference = "p1";
  policy.scope_rig_ids = {"7"};
  // The last field of a bound picks the currency: 0 is shown as BTC and 4 as BCH. Rig 7's bounds
  // are given with BCH first, yet the line lists BTC first, so the currencies follow their own
  // order and not the policy's.
  policy.bounds = {{"7", "1", "2", 4}, {"7", "1", "2", 0}, {"8", "1", "2", 1}};
  snapshot.pricing_controls.policy = policy;
  RigSelection selection;

  build_rig_rows(window, snapshot, shared, selection, 1000);
  // Rig 8 has a bound as well, but the policy's scope names rig 7 alone, so rig 8 shows a dash
  // instead of a currency.
  EXPECT_EQ(texts_of(window.rigs().chosen_rig_pricing()),
            (QStringList{QStringLiteral("Auto pricing: Off \u00b7 Configured currencies: BTC, BCH"),
                         QStringLiteral("Auto pricing: Off \u00b7 Configured currencies: \u2014")}));

  // Switching automation on changes the wording from configured currencies to currencies in use
  // and adds a state at the end.
  snapshot.pricing_controls.automation_on = true;
  build_rig_rows(window, snapshot, shared, selection, 1000);
  EXPECT_EQ(texts_of(window.rigs().chosen_rig_pricing()).front(),
            QStringLiteral("Auto pricing: On \u00b7 Currencies: BTC, BCH \u00b7 Ready"));
  // An execution for rig 7 that is still unresolved replaces Ready with the waiting text, while
  // the currencies stay as they were.
  snapshot.pricing.unresolved_executions = {{"e1", "7", 0}};
  build_rig_rows(window, snapshot, shared, selection, 1000);
  EXPECT_EQ(texts_of(window.rigs().chosen_rig_pricing()).front(),
            QStringLiteral("Auto pricing: On \u00b7 Currencies: BTC, BCH \u00b7 Waiting for update"));
}

TEST(RigRows, ANewSavedPolicyTakesOverTheSelectionOnceAndNeverWhileEditing) {
  PricingControlsState controls;
  controls.policy = SavedPolicyState{};
  controls.policy->reference = "p1";
  controls.policy->scope_rig_ids = {"9", "12"};
  RigSelection selection;
  selection.rig_ids = {"3"};

  // While the form is being edited the policy is passed over and not marked as followed. That is
  // why the next call, with the same reference, still takes it over.
  follow_saved_policy_selection(controls, true, selection);
  EXPECT_EQ(selection.rig_ids, (std::set<std::string>{"3"})) << "the owner is editing the form";
  follow_saved_policy_selection(controls, false, selection);
  // The policy's rigs replace the selection instead of joining it: rig 3 is gone. The set orders
  // its ids as text, so "12" stands before "9".
  EXPECT_EQ(selection.rig_ids, (std::set<std::string>{"12", "9"}));
  // The owner drops rig 9 after p1 was followed. A takeover repeated for the same reference would
  // bring it back.
  selection.rig_ids.erase("9");
  follow_saved_policy_selection(controls, false, selection);
  EXPECT_EQ(selection.rig_ids, (std::set<std::string>{"12"})) << "the same policy does not undo the owner's change";
}

TEST(RigRows, TheSameStateTwiceWritesNoRowAndKeepsTheConfirmation) {
  WindowModel window;
  WorkerSnapshot snapshot = empty_worker_snapshot();
  SharedStatus shared;
  shared.rig_control_readiness = {controlled("7", true)};
  shared.rig_evidence = {{"7", "North A", "sha256"}};
  shared.rig_evidence_text = "evidence-1";
  shared.awaiting_confirmation = true;
  shared.preparation.number = 4;
  shared.preparation.state = 1;
  RigSelection selection;
  selection.rig_ids = {"7"};

  // The first build sets the state to compare with; the confirmation is given after it, as an
  // owner would who has seen the evidence.
  build_rig_rows(window, snapshot, shared, selection, 1000);
  window.preparation().set_rig_consent_confirmed(true);  // the owner confirms these rigs
  // The model pointers are kept because the spies listen to these two objects alone: if a rebuild
  // installed new models, the spies would stay at zero and prove nothing.
  QObject* const selection_model = window.rigs().rig_selection_rows();
  QObject* const chosen_model = window.rigs().chosen_rig_rows();
  QSignalSpy selection_writes(qobject_cast<QAbstractItemModel*>(selection_model), &QAbstractItemModel::dataChanged);
  QSignalSpy chosen_writes(qobject_cast<QAbstractItemModel*>(chosen_model), &QAbstractItemModel::dataChanged);

  // One second later and otherwise equal: passing time by itself must write no row and must not
  // withdraw the confirmation.
  build_rig_rows(window, snapshot, shared, selection, 1001);
  EXPECT_EQ(window.rigs().rig_selection_rows(), selection_model);
  EXPECT_EQ(window.rigs().chosen_rig_rows(), chosen_model);
  EXPECT_EQ(selection_writes.count(), 0);
  EXPECT_EQ(chosen_writes.count(), 0);
  EXPECT_TRUE(window.preparation().rig_consent_confirmed());

  // Rig 7 keeps its row because the readiness still lists it; just its selected mark changes. That
  // must arrive as a single `dataChanged` on the same model, so a view attached to it keeps its
  // rows.
  selection.rig_ids.clear();  // same rigs, one field changed: the row is patched in place
  build_rig_rows(window, snapshot, shared, selection, 1001);
  EXPECT_EQ(window.rigs().chosen_rig_rows(), chosen_model);
  EXPECT_EQ(chosen_writes.count(), 1);
}

TEST(RigRows, ChangedOrVanishedEvidenceClearsTheConfirmation) {
  // Each entry alters one part of what the owner confirmed, or the wait for the confirmation
  // itself. The lambdas capture nothing, which lets them be stored as plain function pointers.
  const std::pair<const char*, void (*)(SharedStatus&)> changes[] = {
      {"retained request", [](SharedStatus& s) { s.retained_request_text = "request-2"; }},
      {"evidence", [](SharedStatus& s) { s.rig_evidence[0].name = "Renamed"; }},
      {"preparation number", [](SharedStatus& s) { s.preparation.number = 5; }},
      {"evidence gone", [](SharedStatus& s) { s.rig_evidence.clear(); }},
      {"no longer awaiting", [](SharedStatus& s) { s.awaiting_confirmation = false; }},
  };
  for (const auto& [name, change] : changes) {
    WindowModel window;
    WorkerSnapshot snapshot = empty_worker_snapshot();
    SharedStatus shared;
    shared.rig_evidence = {{"7", "North A", "sha256"}};
    shared.awaiting_confirmation = true;
    shared.retained_request_text = "request-1";
    // With `now` at 1000 this leaves one second, which also checks the singular form of the expiry
    // text.
    shared.retained_request_time = 1001;
    shared.preparation.number = 4;
    shared.preparation.state = 1;
    RigSelection selection;
    build_rig_rows(window, snapshot, shared, selection, 1000);
    EXPECT_TRUE(window.preparation().guided_evidence_shown()) << name;
    EXPECT_EQ(window.preparation().guided_evidence_lines(), QStringLiteral("North A \u00b7 Rig 7 \u00b7 sha256")) << name;
    EXPECT_EQ(window.preparation().signed_names_expiry_text(), QStringLiteral("Signed rig names expire in 1 second."))
        << name;
    // The confirmation is given between two builds at the same `now`, so the single change applied
    // next is what clears it.
    window.preparation().set_rig_consent_confirmed(true);
    change(shared);
    build_rig_rows(window, snapshot, shared, selection, 1000);
    EXPECT_FALSE(window.preparation().rig_consent_confirmed()) << name;
  }
}

TEST(RigRows, ExpiredSignedNamesSayTheyAreRefreshing) {
  WindowModel window;
  SharedStatus shared;
  shared.rig_evidence = {{"7", "North A", "sha256"}};
  shared.awaiting_confirmation = true;
  // The time equals `now`, and that already counts as expired; one second more would still be
  // shown as time left.
  shared.retained_request_time = 1000;
  shared.preparation.state = 1;
  // The value 2 beside the rig selects the text about a pending controller transfer.
  shared.pending_confirmation_rigs = {{"7", 2}};
  RigSelection selection;
  build_rig_rows(window, empty_worker_snapshot(), shared, selection, 1000);
  EXPECT_EQ(window.preparation().signed_names_expiry_text(),
            QStringLiteral("Signed rig names expired; the same exact scope is refreshing automatically."));
  EXPECT_EQ(window.preparation().pending_rig_lines_text(), QStringLiteral("Rig 7 \u00b7 controller transfer pending"));
  EXPECT_TRUE(window.preparation().rig_confirmation_awaited());
  EXPECT_TRUE(window.preparation().preparation_awaits_names());
}

TEST(RigRows, LastCheckLine) {
  // Ages are counted back from 1000 and rounded down: 941 gives 59 seconds, 940 gives 60 and so 1
  // minute, 881 gives 119 and still 1 minute, and 880 gives 120 and so 2 minutes. A check at 1200
  // lies ahead of the clock and must read 0 seconds, where an unsigned subtraction would wrap to a
  // huge age.
  const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
      {std::nullopt, "No verified session check yet"},
      {941, "Last verified check: 59 seconds ago"},
      {940, "Last verified check: 1 minute ago"},
      {881, "Last verified check: 1 minute ago"},
      {880, "Last verified check: 2 minutes ago"},
      {1200, "Last verified check: 0 seconds ago"},  // a clock behind the check
  };
  for (const auto& [at, expected] : cases) {
    SharedStatus shared;
    shared.account_last_verified = at;
    EXPECT_EQ(last_session_check_line(shared, 1000), QString::fromUtf8(expected));
  }
  SharedStatus long_ago;
  long_ago.account_last_verified = 100;
  // 7300 seconds are 2 hours and 100 seconds; the 100 seconds show as 1 minute and the remaining
  // 40 are dropped.
  EXPECT_EQ(last_session_check_line(long_ago, 100 + 7300), QStringLiteral("Last verified check: 2h 1m ago"));
}

TEST(RigRows, PreparationLine) {
  PreparationStatus waiting;
  waiting.state = 7;
  waiting.retry_seconds = 30;
  waiting.rigs_ready = 2;
  waiting.rigs_total = 5;
  waiting.rig_ids = {"1", "2", "3", "4", "5"};
  // Of the preparation's five rigs, 1 and 3 are ready here, which gives 2 of 5. Rig 9 is ready too
  // but is not part of the preparation, so it must not be counted.
  const std::vector<RigControlReadiness> readiness = {controlled("1", true), controlled("2", false),
                                                      controlled("3", true), controlled("9", true)};
  PreparationStatus awaiting_names;
  awaiting_names.state = 7;
  // 21599 seconds is one second short of 6 hours, so rounding down gives 5h 59m. This status lists
  // no rig ids, so none can count as ready.
  awaiting_names.retry_seconds = 21599;
  awaiting_names.rigs_total = 2;
  PreparationStatus blocked;
  blocked.state = 9;
  blocked.rigs_total = 2;
  blocked.current_rig = "7";
  // Reason 2 makes the line end with the rigs that block, in the order given: 7, 12.
  blocked.blocking_reason = 2;
  blocked.blocking_rig_ids = {"7", "12"};
  // The copy still carries the blocking rigs, but reason 1 does not concern them and the line must
  // leave them out. Without a current rig the "rig 7" part goes as well.
  PreparationStatus credentials = blocked;
  credentials.blocking_reason = 1;
  credentials.current_rig.reset();
  // A default status has no stage to report and gives an empty line.
  const std::pair<PreparationStatus, const char*> cases[] = {
      {PreparationStatus{}, ""},
      {waiting, "Waiting for the typed provider retry deadline \u00b7 2 of 5 rig(s) ready \u00b7 retry in 30s"},
      {awaiting_names,
       "Waiting for the typed provider retry deadline \u00b7 0 of 2 rig(s) ready \u00b7 retry in 5h 59m"},
      {blocked,
       "Preparation blocked \u00b7 0 of 2 rig(s) ready \u00b7 rig 7 \u00b7 another or non-transferable controller holds "
       "7, 12"},
      {credentials, "Preparation blocked \u00b7 0 of 2 rig(s) ready \u00b7 local API credentials required"},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(preparation_status_line(status, readiness, 1000), QString::fromUtf8(expected));
  }
}

// One card names the chosen rigs ready for a signed snapshot twice: in the
// flow's header and in the preparation's line. Both count the same list as
// it is now, never the number the preparation published at its last stage.
TEST(RigRows, TheFlowHeaderAndThePreparationLineCountTheSameReadyRigs) {
  struct Case {
    const char* what;
    std::vector<RigControlReadiness> readiness;
    std::uint64_t published_ready;
    int header;
    const char* ready;
  };
  // In the first, second and last case the published number differs from the true count, so a line
  // that repeated it would fail. In the last case rig 102's deadline of 1000 equals the `now`
  // passed below, so it no longer counts.
  const std::vector<Case> cases = {
      {"both ready since the stage began", {controlled("101", true), controlled("102", true)}, 0, 2, "2 of 2"},
      {"one lease lapsed since", {controlled("101", true), controlled("102", false)}, 2, 1, "1 of 2"},
      {"none read yet", {}, 0, 0, "0 of 2"},
      // A rig outside the choice is ready, but it is not one of the two.
      {"another rig ready", {controlled("101", false), controlled("7", true)}, 0, 0, "0 of 2"},
      {"one verification ran out since it was published",
       {controlled("101", true), lapsed("102", 1000)},
       2,
       1,
       "1 of 2"},
  };
  for (const Case& c : cases) {
    WindowModel window;
    WorkerSnapshot snapshot = empty_worker_snapshot();
    SharedStatus shared;
    shared.rig_control_readiness = c.readiness;
    shared.preparation.number = 3;
    shared.preparation.state = 7;
    shared.preparation.rigs_ready = c.published_ready;
    shared.preparation.rigs_total = 2;
    shared.preparation.rig_ids = {"101", "102"};
    RigSelection selection;
    selection.rig_ids = {"101", "102"};
    build_rig_rows(window, snapshot, shared, selection, 1000);
    EXPECT_EQ(window.rigs().chosen_ready_rig_count(), c.header) << c.what;
    // The retry time is left unset, so the line ends after the ready count.
    EXPECT_EQ(window.preparation().preparation_status_text().toStdString(),
              "Waiting for the typed provider retry deadline \u00b7 " + std::string(c.ready) + " rig(s) ready")
        << c.what;
  }
}

// Drives the selection handler against a real workspace and window model, while the test itself
// holds the receiving end of the worker's commands. Rig 7 is eligible and rig 42 is published as
// not ready; the tests below build on these two.
struct SelectionHarness {
  SelectionHarness() : detached(make_detached_handle("/data/brackenway/profile", clock)) {
    // The shared status is filled through the detached handle before the next step moves it into
    // the workspace. From then on the worker is reached through `handle()`.
    detached.handle->held_shared_status().update(
        [](SharedStatus& s) { s.rig_control_readiness = {controlled("7", true), controlled("42", false)}; });
    workspace.worker.put(std::move(detached.handle));
  }
  // The defaults fit words that name no rig, such as "clear"; `flag` says whether the rig is to be
  // selected or dropped.
  void act(const char* word, const char* rig = "", bool flag = false) {
    handle_rig_selection_action(QPointer<WindowModel>(&model), workspace, QString::fromUtf8(word),
                                QString::fromUtf8(rig), flag);
  }
  DetachedWorker& handle() {
    // The cast relies on the constructor having put a DetachedWorker into this cell. An empty cell
    // ends the run, as there would be no worker to refer to.
    auto* h = static_cast<DetachedWorker*>(workspace.worker.borrow().worker());
    if (h == nullptr) std::abort();
    return *h;
  }
  void share(const std::function<void(SharedStatus&)>& change) { handle().held_shared_status().update(change); }
  // The preparation number of a CancelPreparation sent, if one was.
  std::optional<std::uint64_t> cancelled() {
    // Takes one command off the queue. One of another kind is used up and reported as no
    // cancellation, so nullopt does not prove that the queue was empty.
    auto received = detached.commands.try_receive();
    if (!received.value || !std::holds_alternative<Account>(received.value->command)) return std::nullopt;
    const auto& account = std::get<Account>(received.value->command).command;
    if (!std::holds_alternative<account_command::CancelPreparation>(account)) return std::nullopt;
    return std::get<account_command::CancelPreparation>(account).preparation_sequence;
  }
  // The consent panel as the last scope left it.
  void show_consent() {
    model.preparation().set_rig_consent_confirmed(true);
    model.preparation().set_preparation_awaits_names(true);
    model.preparation().set_guided_evidence_shown(true);
    model.preparation().set_guided_evidence_lines(QStringLiteral("Rig 7 \u00b7 North \u00b7 SHA256"));
    model.preparation().set_confirmation_fingerprint(QStringLiteral("5:digest"));
  }
  // True as soon as one of the five parts is left over, so a test that expects false demands that
  // the whole panel was cleared.
  bool consent_shown() const {
    return model.preparation().rig_consent_confirmed() || model.preparation().preparation_awaits_names() ||
           model.preparation().guided_evidence_shown() || !model.preparation().guided_evidence_lines().isEmpty() ||
           !model.preparation().confirmation_fingerprint().isEmpty();
  }
  // The clock comes first because `detached` is made with it.
  testing::FakeClock clock;
  DetachedHandle detached;
  Workspace workspace;
  WindowModel model;
};

TEST(RigSelectionHandler, OnlyEligibleRigsCanBeSelectedOutsideTheGuidedFlow) {
  SelectionHarness h;
  h.act("single", "42", true);
  EXPECT_TRUE(h.workspace.rig_selection.rig_ids.empty()) << "42 is not eligible";
  h.act("single", "7", true);
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"7"}));
  // The handler rebuilds the rows itself; no worker tick or separate build comes in between.
  EXPECT_EQ(h.model.rigs().selected_rig_count(), 1) << "the rows are rebuilt at once";
  // In the guided flow a rig may be chosen before it is prepared, so 42, refused above, is
  // accepted now.
  h.model.preparation().set_rig_choice_active(true);
  h.act("single", "42", true);
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"42", "7"}));
  // Dropping a rig is followed by an unknown word for the same rig with the flag set, which must
  // not bring it back.
  h.act("single", "42", false);
  h.act("bogus", "42", true);
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"7"}));
  h.act("clear");
  EXPECT_TRUE(h.workspace.rig_selection.rig_ids.empty());
  // The guided flow is still active, yet "all" takes the eligible rigs alone, so 42 stays out
  // although it could be chosen singly.
  h.act("all", "", true);
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"7"}));
}

TEST(RigSelectionHandler, OnThePricingScreenTheSelectionFillsThePolicyForm) {
  SelectionHarness h;
  h.model.shell().set_selected_tab(QStringLiteral("Pricing"));
  // Set beforehand so the test can see that an explicit choice of rigs switches it off again.
  h.model.policy().set_policy_all_eligible_rigs(true);
  h.act("all", "", true);
  EXPECT_EQ(h.model.policy().policy_rig_ids(), QStringLiteral("7"));
  EXPECT_FALSE(h.model.policy().policy_all_eligible_rigs());
  // Marks the form's rigs as changed by the owner, beside the ids written into it.
  EXPECT_TRUE(h.model.policy().rig_selection_changed());
}

TEST(RigSelectionHandler, OnThePricingScreenAnyOfTheOwnersRigsCanBeChosen) {
  SelectionHarness h;
  h.model.shell().set_selected_tab(QStringLiteral("Pricing"));
  h.act("single", "42", true);
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"42"})) << "the policy may name a rig not yet prepared";
  EXPECT_EQ(h.model.policy().policy_rig_ids(), QStringLiteral("42"));
  // The same handler applies the stricter rule on another tab. Rig 43 is refused, but 42, chosen
  // on the Pricing tab, stays selected although it is not eligible.
  h.model.shell().set_selected_tab(QStringLiteral("Overview"));
  h.act("single", "43", true);
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"42"})) << "Overview refreshes eligible rigs only";
}

TEST(RigSelectionHandler, AllAutoAddsEveryRigTheWorkerKnowsOf) {
  SelectionHarness h;
  h.model.preparation().set_rig_choice_active(true);
  // Rig 42 is selected first so the results show that "all-auto" adds to a selection and does not
  // replace it.
  h.act("single", "42", true);
  // Two sources that need no account: rigs awaiting confirmation and rigs under control. Each
  // holds an id found nowhere else, so a source left out would show.
  h.share([](SharedStatus& s) {
    s.pending_confirmation_rigs = {{"9", 0}};
    s.controlled_rigs = {{"12", true}};
  });
  KnownRigList& known = h.handle().held_snapshot().known_rigs;
  known.rigs = {KnownRig{"300", "South"}};
  // Rig 7 is missing from the expected sets because it appears in the readiness list alone, and
  // "all-auto" does not draw on that list.
  h.act("all-auto");
  // The known-rig list counts only with an owner account; the selection only grows.
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"12", "42", "9"}));
  known.account = "owner";
  h.act("all-auto");
  EXPECT_EQ(h.workspace.rig_selection.rig_ids, (std::set<std::string>{"12", "300", "42", "9"}));
  // The form receives the ids in the set's text order, joined by a comma and a space, so 300
  // stands before 42.
  EXPECT_EQ(h.model.policy().policy_rig_ids(), QStringLiteral("12, 300, 42, 9"));
}

TEST(RigSelectionHandler, ANewSelectionInTheGuidedFlowIsItsScopeAndForgetsTheConsent) {
  SelectionHarness h;
  h.model.preparation().set_rig_choice_active(true);
  // A later stage than "scope", so the fall back to "scope" after the change can be seen.
  h.model.preparation().set_pricing_flow_state(QStringLiteral("preparing"));
  h.model.policy().set_policy_all_eligible_rigs(true);
  // Fills the whole consent panel, as if it belonged to the earlier scope, so that whatever is
  // left of it after the change shows.
  h.show_consent();
  h.act("single", "42", true);
  EXPECT_EQ(h.model.preparation().pricing_flow_state(), QStringLiteral("scope"));
  EXPECT_EQ(h.model.policy().policy_rig_ids(), QStringLiteral("42"));
  EXPECT_FALSE(h.model.policy().policy_all_eligible_rigs());
  EXPECT_TRUE(h.model.policy().rig_selection_changed());
  EXPECT_FALSE(h.consent_shown());
  // The shared status holds no preparation under way, so a changed scope has nothing to cancel.
  EXPECT_FALSE(h.cancelled().has_value()) << "no preparation runs";

  // The same selection again only rebuilds the rows: the state and a fresh consent stay.
  h.model.preparation().set_pricing_flow_state(QStringLiteral("preparing"));
  h.model.preparation().set_rig_consent_confirmed(true);
  h.act("single", "42", true);
  // Dropping a rig that was not selected leaves the set as it was, so like the repeated choice
  // above it does not count as a change.
  h.act("single", "5", false);
  EXPECT_EQ(h.model.preparation().pricing_flow_state(), QStringLiteral("preparing"));
  EXPECT_TRUE(h.model.preparation().rig_consent_confirmed());

  // Outside the guided flow a change still forgets the consent, but leaves the form alone off the Pricing page.
  h.model.preparation().set_rig_choice_active(false);
  h.model.shell().set_selected_tab(QStringLiteral("Overview"));
  // Rig 7 is eligible and so may be chosen on the Overview tab. The selection is now 7 and 42,
  // while the form keeps the 42 it got in the guided flow.
  h.act("single", "7", true);
  EXPECT_EQ(h.model.policy().policy_rig_ids(), QStringLiteral("42"));
  // The stage was "preparing" until this change, so it falls back to "scope" outside the guided
  // flow too.
  EXPECT_EQ(h.model.preparation().pricing_flow_state(), QStringLiteral("scope"));
  EXPECT_FALSE(h.consent_shown());
}

// A cancellation needs three things at once: a preparation still under way, rigs that differ from
// the new selection, and automatic pricing switched off. The cases take away one of them at a
// time.
TEST(RigSelectionHandler, AChangedScopeCancelsOnlyARunningPreparationOfOtherRigs) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::vector<std::string> preparation_rigs;
    bool automation_on;
    bool cancels;
  };
  // The owner selects rig 7 beside nothing selected before.
  for (const Case& c : {Case{"other rigs, running", 3, {"42"}, false, true},
                        Case{"other rigs, awaiting names", 1, {"42"}, false, true},
                        Case{"the chosen rigs exactly", 3, {"7"}, false, false},
                        Case{"other rigs, pricing on", 3, {"42"}, true, false},
                        Case{"other rigs, ready", 8, {"42"}, false, false},
                        Case{"other rigs, blocked", 9, {"42"}, false, false}}) {
    SCOPED_TRACE(c.name);
    SelectionHarness h;
    h.share([&](SharedStatus& s) {
      s.preparation.number = 5;
      s.preparation.state = c.state;
      s.preparation.rig_ids = c.preparation_rigs;
    });
    // Set before the selection is made, because the handler reads it when it decides whether to
    // cancel.
    h.handle().held_snapshot().pricing_controls.automation_on = c.automation_on;
    h.act("single", "7", true);
    // The flow returns to "scope" in each case, whether or not a cancellation goes out.
    EXPECT_EQ(h.model.preparation().pricing_flow_state(), QStringLiteral("scope"));
    const auto cancelled = h.cancelled();
    EXPECT_EQ(cancelled.has_value(), c.cancels);
    if (cancelled) {
      // The command carries the number of the preparation it is meant for, here the 5 set above.
      EXPECT_EQ(*cancelled, 5u);
      EXPECT_TRUE(h.model.shell().worker_busy()) << "sent through the gate";
    }
  }
}

}  // namespace
}  // namespace bw
