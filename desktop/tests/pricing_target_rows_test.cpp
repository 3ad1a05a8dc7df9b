// The Pricing screen's status line, target rows, signed target and policy
// texts, and the policy form that follows the saved policy unless the owner
// is editing it.
#include <gtest/gtest.h>

#include <QString>

#include "desktop/view_models/pricing_target_rows.h"
#include "desktop/window_model.h"
#include "app/interfaces/window_texts.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

// Builds a target with the fields these tests vary and leaves the rest at their defaults. The
// currency is a numeric code, where 0 shows as BTC and 3 as DOGE, and may be absent. State 1 shows
// as refreshing and 2 as waiting.
PricingTargetState target(std::string rig, std::optional<std::uint8_t> currency, std::uint8_t state) {
  PricingTargetState t;
  t.rig_id = std::move(rig);
  t.currency = currency;
  t.state = state;
  // The text is made from the stored ID because the parameter has already been moved from.
  t.detail = "detail of " + t.rig_id;
  return t;
}

// Returns the window's current list without taking ownership, or null if the property holds no
// model of this type. Tests also compare the returned address to tell a patched list from a
// replaced one.
const PricingTargetRowModel* target_rows_of(const WindowModel& window) {
  return dynamic_cast<const PricingTargetRowModel*>(window.pricing().pricing_target_rows());
}

TEST(PricingTargetRows, RowTexts) {
  PricingControlsState state;
  state.targets.push_back(target("101", 0, 1));         // refreshing, no next check
  state.targets.push_back(target("102", std::nullopt, 2));  // waiting, no currency
  // Code 3 is DOGE, which matches the second of the rig's two listing prices below and the
  // currency of its active rental.
  PricingTargetState priced = target("103", 3, 0);
  priced.signed_price = "12.5";
  priced.signed_note = "fresh";
  priced.active_rental_currency = "DOGE";
  state.targets.push_back(priced);
  KnownRigList known;
  KnownRig priced_rig{"103", "Garage"};
  priced_rig.prices = {{"BTC", "0.1", "th"}, {"DOGE", "11", "th"}};
  known.rigs = {priced_rig};
  // The default reading supplies no rates, so the priced row has to explain why it has no USD
  // estimate.
  const auto rows = build_target_row_list(state, known, RatesReading{}, QStringLiteral("USD"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, QStringLiteral("Refreshing automatically"));
  // A refreshing target says it is being checked even though no next check time was set.
  EXPECT_EQ(rows[0].check_line, QStringLiteral("Checking now \u2014 updates automatically"));
  EXPECT_EQ(rows[0].target_line, QStringLiteral("Pending \u2014 no fresh signed target yet"));
  EXPECT_EQ(rows[0].key, QStringLiteral("101:BTC"));
  EXPECT_EQ(rows[1].state, QStringLiteral("Waiting"));
  // A waiting target without a check time has nothing to count down to, so the line stays empty.
  EXPECT_TRUE(rows[1].check_line.isEmpty());
  EXPECT_EQ(rows[1].currency, QStringLiteral("No currency bound"));
  // The key is the rig ID, a colon and the currency text. The placeholder text stands in when no
  // currency is bound, so such a row still has a key.
  EXPECT_EQ(rows[1].key, QStringLiteral("102:No currency bound"));
  EXPECT_TRUE(rows[1].rental_line.isEmpty());
  // The rig's DOGE listing unit prices the target and the rig's day;
  // without an advertised rate the day's value is unavailable.
  EXPECT_TRUE(rows[2].target_line.startsWith(QStringLiteral(
      "Latest signed target: 12.5 DOGE/TH/day (rig USD estimate unavailable \u2014 rate unit not supplied)")))
      << rows[2].target_line.toStdString();
  // The row without a signed price shows the pending text alone, so the missing rate must not be
  // mentioned there.
  EXPECT_FALSE(rows[0].target_line.contains(QStringLiteral("rate unit"))) << "no signed price, no estimate";
  EXPECT_EQ(rows[2].rental_line, QStringLiteral("Active rental currency: DOGE"));
  EXPECT_EQ(rows[2].signed_note, QStringLiteral("fresh"));
  EXPECT_EQ(rows[2].detail, QStringLiteral("detail of 103"));
}

// A target's next check is counted as the Auto line counts the next
// cycle: once its time has passed (a time before a restart), the row says
// what the check waits for, never "due now" beside a time gone by; while
// Auto is Off nothing is checked.
TEST(PricingTargetRows, ANextCheckThatHasPassedSaysWhatItWaitsFor) {
  constexpr std::uint64_t kDue = 1772723220;
  struct Case {
    bool on;
    std::uint8_t gate;
    std::uint64_t now;
    std::uint8_t state;
    const char* expected;  // nullptr: the counted time
  };
  // The order of precedence shows in these rows. Auto Off blanks the line. A refreshing target
  // says so even with gate 2 overdue by 400 seconds. Gate 4 speaks 75 seconds before the check is
  // due, while gate 2 at that same moment still lets the countdown stand. Gate 0 at exactly the
  // due time already counts as due.
  const Case cases[] = {
      {true, 2, kDue + 400, 2, "Next check after the rigs' refresh (signed listing, provider proof and lease)"},
      {true, 3, kDue + 400, 4, "Next check after the open price change is reconciled"},
      {true, 4, kDue - 75, 2, "Next check after you answer the older customer.sqlite3 in Settings"},
      {true, 1, kDue + 400, 3, "Checking now \u2014 updates automatically"},
      {true, 2, kDue + 400, 1, "Checking now \u2014 updates automatically"},
      {true, 0, kDue, 0, "Next check due now"},
      {true, 2, kDue - 75, 2, nullptr},
      {false, 0, kDue + 400, 2, ""},
      {false, 0, kDue - 75, 2, ""},
  };
  for (const Case& c : cases) {
    PricingControlsState state;
    state.automation_on = c.on;
    state.next_cycle_gate = c.gate;
    PricingTargetState waiting = target("101", 0, c.state);
    waiting.next_check_at = kDue;
    state.targets.push_back(waiting);
    RatesReading rates;
    // The clock comes in with the rates, so each case fixes its own moment and the result does not
    // depend on when the test runs.
    rates.now = c.now;
    const auto rows = build_target_row_list(state, KnownRigList{}, rates, QStringLiteral("USD"));
    ASSERT_EQ(rows.size(), 1u);
    // Null cannot be confused with the empty string, which is itself an expected result while Auto
    // is Off. For null the expected text comes from the shared due-time helper.
    const QString expected = c.expected != nullptr ? QString::fromUtf8(c.expected)
                                                   : QString::fromStdString(shown_due_text("Next check", kDue, c.now));
    EXPECT_EQ(rows[0].check_line, expected) << c.on << " gate " << int(c.gate) << " at " << c.now;
    // The middle dot is what would join a clock time to the words, so plain "Next check due now"
    // passes and the same words followed by a time fail.
    EXPECT_FALSE(rows[0].check_line.contains(QStringLiteral("due now \u00b7"))) << rows[0].check_line.toStdString();
  }
}

// The line is built up in stages: the counts, then the next cycle, then any notices. The same
// state is reused and altered step by step, so the order of the checks matters.
TEST(PricingTargetRows, StatusLine) {
  PricingControlsState on;
  on.automation_on = true;
  on.ready_count = 2;
  on.refreshing_count = 1;
  on.waiting_count = 3;
  // One refreshing target is enough to choose the wording that says checking is under way. No next
  // attempt is set yet, so no cycle sentence follows and the clock value 0 plays no part.
  EXPECT_EQ(automation_status_line(on, 0),
            QStringLiteral("Auto On \u00b7 Refreshing automatically \u00b7 2 ready \u00b7 1 refreshing \u00b7 3 waiting. "
                           "Checking now. No action is needed."));
  // With nothing refreshing the wording changes and the refreshing count is left out instead of
  // being shown as 0.
  on.refreshing_count = 0;
  EXPECT_EQ(automation_status_line(on, 0),
            QStringLiteral("Auto On \u00b7 2 target(s) ready \u00b7 3 waiting. Waiting targets remain queued and "
                           "rejoin after a fresh guard check."));
  // The next cycle's time follows, counted against the clock.
  PricingControlsState due = on;
  due.next_attempt_at = 1772723220;
  // 75 seconds are left, shown as 1m 15s. The clock time after the dot is local, so the test
  // checks the text around it and not the time itself.
  EXPECT_TRUE(automation_status_line(due, 1772723220 - 75)
                  .contains(QStringLiteral("fresh guard check. Next automatic cycle in 1m 15s \u00b7 ")))
      << automation_status_line(due, 1772723220 - 75).toStdString();
  EXPECT_TRUE(automation_status_line(due, 1772723220 - 75).endsWith(QStringLiteral(" local.")));
  // Below one minute the minutes are dropped, so 5 seconds read as "5s" and not "0m 5s".
  EXPECT_TRUE(automation_status_line(due, 1772723220 - 5).contains(QStringLiteral("Next automatic cycle in 5s")));
  // Zero seconds left already counts as due.
  EXPECT_TRUE(automation_status_line(due, 1772723220).contains(QStringLiteral("Next automatic cycle due now")));
  // A due cycle that still waits says what for, never "due now"; before it
  // is due the countdown stands, and a running cycle says so at any time.
  struct GateCase {
    std::uint8_t gate;
    std::uint64_t now;
    const char* ending;
  };
  // Gate 1 gives the same sentence 75 seconds before the due time and 40 seconds after it, and
  // gate 4 also speaks before it. Gate 3 is tried at exactly the due time, which is the first
  // moment its reason replaces the countdown.
  const GateCase gates[] = {
      {1, 1772723220 - 75, " An automatic cycle is running now."},
      {1, 1772723220 + 40, " An automatic cycle is running now."},
      {2, 1772723220 + 40, " Next automatic cycle after the rigs' refresh (signed listing, provider proof and lease)."},
      {3, 1772723220, " Next automatic cycle after the open price change is reconciled."},
      {4, 1772723220 - 75, " No automatic cycle runs until you answer the older customer.sqlite3 in Settings."},
  };
  for (const GateCase& c : gates) {
    // Each case works on a copy, so one gate cannot leak into the next.
    PricingControlsState gated = due;
    gated.next_cycle_gate = c.gate;
    EXPECT_EQ(automation_status_line(gated, c.now),
              QStringLiteral("Auto On \u00b7 2 target(s) ready \u00b7 3 waiting. Waiting targets remain queued and "
                             "rejoin after a fresh guard check.") + QString::fromUtf8(c.ending))
        << int(c.gate);
  }
  // While the rigs' refresh runs, the line names its step and counts its
  // retry down, which the refresh's own sentences refer to.
  PricingControlsState refreshing = due;
  // The cycle waits for the rigs' refresh, which has its own retry time 70 seconds after the cycle
  // fell due. The two times are counted separately.
  refreshing.next_cycle_gate = 2;
  refreshing.automation_detail = "Refreshing rig control";
  refreshing.preparation_due_at = 1772723220 + 70;
  const QString rigs_refresh =
      QStringLiteral(" Next automatic cycle after the rigs' refresh (signed listing, provider proof and lease).");
  // The retry is due at +70 and the clock stands at +40, so 30 seconds remain.
  EXPECT_TRUE(automation_status_line(refreshing, 1772723220 + 40)
                  .endsWith(rigs_refresh + QStringLiteral(" Refreshing rig control \u00b7 retry in 30s.")))
      << automation_status_line(refreshing, 1772723220 + 40).toStdString();
  // At the retry time itself the countdown is dropped but the name of the step stays, so the line
  // never offers a retry in 0 seconds.
  EXPECT_TRUE(automation_status_line(refreshing, 1772723220 + 70)
                  .endsWith(rigs_refresh + QStringLiteral(" Refreshing rig control.")));
  PricingControlsState written = due;
  written.next_cycle_gate = 1;
  written.cycle_targets_written = 1;
  // The count of written targets appears once it is above zero; the gate 1 cases above leave it at
  // its default and end after "running now".
  EXPECT_TRUE(automation_status_line(written, 1772723220).endsWith(
      QStringLiteral(" An automatic cycle is running now; 1 target(s) written so far.")));
  PricingControlsState refresh_later = due;
  refresh_later.next_cycle_gate = 2;
  // Gate 2 has a reason to give, but 5 seconds before the due time the countdown still wins.
  EXPECT_TRUE(automation_status_line(refresh_later, 1772723220 - 5).contains(QStringLiteral("Next automatic cycle in 5s")));
  // A price journal near one of its limits says so after the line, on and off alike.
  on.journal_notice = "This profile has used 85% of its limit of 4,096 pricing exchanges.";
  // This state has no next attempt time, since that was set on a copy, so the notice follows the
  // guard sentence directly.
  EXPECT_TRUE(automation_status_line(on, 0).endsWith(
      QStringLiteral("fresh guard check. This profile has used 85% of its limit of 4,096 pricing exchanges.")));
  // The copy keeps the journal notice and switches Auto off, to show that the notice is added to
  // either form of the line.
  PricingControlsState off_near = on;
  off_near.automation_on = false;
  EXPECT_TRUE(automation_status_line(off_near, 0).startsWith(QStringLiteral("Auto Off")));
  EXPECT_TRUE(automation_status_line(off_near, 0).endsWith(QStringLiteral(" of 4,096 pricing exchanges.")));
  // The disk's notice comes after the journal's.
  on.disk_notice = "The disk that holds this profile is nearly full.";
  EXPECT_TRUE(automation_status_line(on, 0).endsWith(
      QStringLiteral("4,096 pricing exchanges. The disk that holds this profile is nearly full.")));
  // With the journal notice gone the disk notice moves up behind the guard sentence and leaves no
  // gap.
  on.journal_notice.reset();
  EXPECT_TRUE(automation_status_line(on, 0).endsWith(
      QStringLiteral("fresh guard check. The disk that holds this profile is nearly full.")));
  on.disk_notice.reset();

  struct Case {
    std::uint8_t reason;
    std::optional<std::string> note;
    std::string controls_notice;
    std::string expected;
  };
  // Reason 0 shows the policy notice even when a note exists. Reason 1 shows the trimmed note, and
  // a blank one falls back to the policy notice. Reason 2 has a fixed sentence with the retry
  // seconds filled in. Reason 3 prefers the note, then the controls notice, then the policy
  // notice, and a notice made of one space counts as blank. So "  signed note  " becomes "signed
  // note", and " held " becomes "held" with a full stop added.
  for (const auto& c : {Case{0, "ignored", "", "Auto Off \u00b7 policy"},
                        Case{1, "  signed note  ", "", "Auto Off \u00b7 signed note"},
                        Case{1, "   ", "", "Auto Off \u00b7 policy"},
                        Case{2, std::nullopt, "", "Auto Off \u00b7 Qualified market or FX evidence is still gathering. "
                                                  "Signed Review retries automatically in 30s."},
                        Case{3, " held ", "controls", "Auto Off \u00b7 Signed Review held: held."},
                        Case{3, std::nullopt, "controls", "Auto Off \u00b7 controls"},
                        Case{3, std::nullopt, " ", "Auto Off \u00b7 policy"}}) {
    PricingControlsState off;
    off.off_reason = c.reason;
    off.retry_seconds = 30;
    off.policy_notice = "policy";
    off.controls_notice = c.controls_notice;
    // A case without a note gets no signed target at all, which is different from a target whose
    // note is blank.
    if (c.note) off.latest_signed_target = LatestSignedTarget{"t", "1", "BTC", *c.note, std::nullopt, 5};
    EXPECT_EQ(automation_status_line(off, 0).toStdString(), c.expected) << int(c.reason);
  }
  PricingControlsState ready;
  ready.turn_on_ready = true;
  ready.turn_on_waits_for_reconcile = true;  // ready wins
  // Both flags are set on purpose: if the wait were looked at first, the line would begin with
  // another sentence.
  EXPECT_TRUE(automation_status_line(ready, 0).startsWith(QStringLiteral("Auto Off \u00b7 The exact bounded queue")));
}

// A row's identity is its rig and currency, and the list's identity is those keys in order.
// Replacing a model makes an attached Qt view start over, so a change of state alone should keep
// the model.
TEST(PricingTargetRows, SameKeysPatchInPlaceOtherKeysReplaceTheList) {
  WindowModel window;
  PricingControlsState state;
  state.targets = {target("101", 0, 0), target("102", 0, 2)};
  // The counts are separate fields of the state, so the test keeps them in step with the targets
  // by hand.
  state.ready_count = 1;
  state.waiting_count = 1;
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  const PricingTargetRowModel* first = target_rows_of(window);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->rowCount(), 2);
  EXPECT_EQ(window.pricing().targets_ready_count(), 1);
  EXPECT_EQ(window.pricing().targets_waiting_count(), 1);

  // The state is not part of the key, so both keys stay the same and the row is updated inside the
  // existing list.
  state.targets[1].state = 1;
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  EXPECT_EQ(target_rows_of(window), first) << "one row's state changed: the same list";
  EXPECT_EQ(first->rows()[1].state, QStringLiteral("Refreshing automatically"));

  // The same two keys remain but in another order, which is enough to need a new list.
  std::swap(state.targets[0], state.targets[1]);
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  EXPECT_NE(target_rows_of(window), first) << "reordered: a new list";

  state.targets.clear();
  state.ready_count = state.waiting_count = 0;
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  const PricingTargetRowModel* emptied = target_rows_of(window);
  // No targets give a list with no rows, not a missing one, so whatever is bound to the property
  // still has a model.
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->rowCount(), 0);
  EXPECT_EQ(window.pricing().targets_ready_count(), 0);
}

// A saved policy with gaps on purpose: no maximum rental hours, no daily cap, and no maximum for
// rig 102. Its two bound entries share a minimum but not a maximum, and their codes 0 and 3 stand
// for BTC and DOGE. Strategy 0 reads as Fast.
SavedPolicyState saved_policy() {
  SavedPolicyState p;
  p.reference = "ref-1";
  p.strategy = 0;
  p.max_change_percent = "2.5";
  p.minimum_rental_hours = 4;
  p.scope_rig_ids = {"101", "102"};
  p.rig_list = p.scope_rig_ids;
  p.typed_usd_day = true;
  p.bounds = {{"101", "0.5", "2", 0}, {"102", "0.5", std::nullopt, 3}};
  return p;
}

TEST(PricingTargetRows, PolicyTextsAndForm) {
  WindowModel window;
  // BTC is switched off first, so that finding it on after the build proves the build set it. The
  // typed minimum of 7 checks the opposite, that a field is left alone.
  window.policy().set_policy_currency_btc(false);
  window.policy().set_policy_min_usd_day(QStringLiteral("7"));
  build_pricing_target_rows(window, PricingControlsState{}, KnownRigList{}, RatesReading{});
  EXPECT_EQ(window.policy().policy_summary_text(), QStringLiteral("No USD/day pricing policy is saved."));
  EXPECT_EQ(window.policy().policy_scope_text(), QStringLiteral("No exact automatic-pricing scope has been saved."));
  EXPECT_EQ(window.policy().policy_bounds_text(), QStringLiteral("No exact USD/day limits have been saved."));
  EXPECT_TRUE(window.policy().policy_currency_btc());
  EXPECT_FALSE(window.policy().policy_bounds_differ());
  EXPECT_EQ(window.policy().policy_min_usd_day(), QStringLiteral("7")) << "untouched without entries";

  PricingControlsState state;
  state.policy = saved_policy();
  state.economics = SavedEconomicsState{"150", "0.1", "1", "2", "0.04", "0.6", "0.00001"};
  // The form shows one set of economics, so the text checked further down has to name the rig the
  // values came from.
  state.rig_economics = std::vector<RigSavedEconomics>{{"101", *state.economics}};
  state.latest_signed_target = LatestSignedTarget{"rec-2", "101", "BTC", "note", std::nullopt, 99};
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  EXPECT_EQ(window.policy().policy_summary_text().toStdString(),
            "Saved Fast policy \u00b7 2.5% per Apply \u00b7 daily cap Off \u00b7 4\u2013no maximum rental hours \u00b7 "
            "2 scope rig(s) \u00b7 typed USD/day");
  EXPECT_EQ(window.policy().policy_scope_text(), QStringLiteral("2 exact rig(s): 101, 102"));
  // The second entry says that its maximum is missing, so a one-sided limit is not mistaken for a
  // full range.
  EXPECT_EQ(window.policy().policy_bounds_text().toStdString(),
            "Rig 101 BTC $0.5\u2013$2 USD/listing day \u00b7 Rig 102 DOGE $0.5\u2013maximum missing USD/listing day");
  EXPECT_EQ(window.pricing().review_reference_text(), QStringLiteral("rec-2"));
  // The expiry is formatted by the same local time helper, so the expected text follows the
  // machine's time zone.
  EXPECT_EQ(window.pricing().latest_signed_target_line().toStdString(),
            "Rig 101 \u00b7 Hold \u00b7 expires " + format_local_datetime(99) + " \u00b7 note");
  // Without a note the line ends at the expiry.
  state.latest_signed_target->note = "";
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  EXPECT_EQ(window.pricing().latest_signed_target_line().toStdString(),
            "Rig 101 \u00b7 Hold \u00b7 expires " + format_local_datetime(99));
  // A policy that names its rigs must clear the choice of all eligible rigs, or the form would
  // show a wider scope than was saved.
  EXPECT_FALSE(window.policy().policy_all_eligible_rigs());
  EXPECT_EQ(window.policy().policy_rig_ids(), QStringLiteral("101, 102"));
  EXPECT_EQ(window.policy().automatic_strategy(), QStringLiteral("Fast"));
  // The saved policy above sets no cadence, so this 300 comes from a default.
  EXPECT_EQ(window.policy().policy_cadence_seconds(), QStringLiteral("300"));
  EXPECT_EQ(window.pricing().pricing_rows_left(), 4096) << "what a cadence costs is counted from the rows left";
  // The missing maximum becomes an empty field, which the policy draft accepts as no maximum.
  EXPECT_EQ(window.policy().policy_max_rental_hours(), QString());
  // The currency flags follow the codes found in the saved bounds, so BTC and DOGE are on and LTC,
  // which has no entry, is off.
  EXPECT_TRUE(window.policy().policy_currency_btc());
  EXPECT_TRUE(window.policy().policy_currency_doge());
  EXPECT_FALSE(window.policy().policy_currency_ltc());
  EXPECT_TRUE(window.policy().policy_bounds_differ()) << "the maximums differ";
  // Now that there are entries, the saved minimum replaces the 7 typed before the first build.
  EXPECT_EQ(window.policy().policy_min_usd_day(), QStringLiteral("0.5"));
  EXPECT_EQ(window.policy().economics_power_watts(), QStringLiteral("150"));
  EXPECT_EQ(window.policy().economics_provider_min_btc(), QStringLiteral("0.00001"));
  EXPECT_EQ(window.policy().economics_saved_text(), QStringLiteral("Showing the economics saved for rig 101."));

  // While the owner edits, the texts follow the snapshot and the form does not.
  window.policy().set_rig_selection_changed(true);
  window.policy().set_policy_rig_ids(QStringLiteral("555"));
  // The saved policy shrinks to one rig during the edit. The scope text moves on to rig 101 while
  // the typed 555 has to survive.
  state.policy->scope_rig_ids = {"101"};
  state.policy->bounds.resize(1);
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  EXPECT_EQ(window.policy().policy_scope_text(), QStringLiteral("1 exact rig(s): 101"));
  EXPECT_EQ(window.policy().policy_rig_ids(), QStringLiteral("555"));
  // The flag belongs to the form, so it still describes the two entries loaded before the edit,
  // although one is now saved.
  EXPECT_TRUE(window.policy().policy_bounds_differ());
  // Clearing the flag changes nothing by itself that is checked here; the next build brings the
  // form back in line with the saved policy.
  window.policy().set_rig_selection_changed(false);
  build_pricing_target_rows(window, state, KnownRigList{}, RatesReading{});
  EXPECT_FALSE(window.policy().policy_bounds_differ()) << "one entry never differs";
}

}  // namespace
}  // namespace bw
