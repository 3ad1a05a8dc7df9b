/*
 * Turns the automatic-pricing state, the known rigs and the rates into the Pricing screen's texts,
 * flags and target rows and into the saved-policy form. build_pricing_target_rows drives it: it
 * writes the status line and flags, builds one row per target, installs those rows in the window's
 * model and then fills the policy texts. The text helpers only read the state handed to them, and
 * rates.now is the clock they count down against. The policy form is refilled only while
 * rig_selection_changed() is false, so a later snapshot does not overwrite a selection in
 * progress.
 */
#include "desktop/view_models/pricing_target_rows.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/texts/qt_text.h"
#include "desktop/view_models/economics_fields.h"
#include "desktop/view_models/rig_price_text.h"
#include "desktop/view_models/review_panel_fields.h"
#include "app/interfaces/window_texts.h"

namespace bw {
namespace {

// Indexed by the currency code of targets and saved bounds. copy_policy_bound_entries casts the
// same code to PricingCurrency, so this order has to agree with that enum, or the texts and the
// form's currency boxes would name different currencies.
constexpr std::array<const char*, 5> kCurrencyCodes = {"BTC", "LTC", "ETH", "DOGE", "BCH"};
// Indexed by a target's state code. kRefreshing below is the index of "Refreshing automatically",
// so the two must move together.
constexpr std::array<const char*, 6> kStateWords = {"Ready",    "Refreshing automatically", "Waiting",
                                                    "Checking", "Reconcile first",          "Invalid saved bound"};
constexpr std::uint8_t kRefreshing = 1;

// A missing code and a code of 5 or more both give "No currency bound". target_row_of also uses
// that text in the row key and in the unit lookup.
std::string currency_text(std::optional<std::uint8_t> code) {
  if (!code || *code >= kCurrencyCodes.size()) return "No currency bound";
  return kCurrencyCodes[*code];
}

std::string state_word(std::uint8_t code) { return code < kStateWords.size() ? kStateWords[code] : ""; }

// Returns a view into the argument, so it must not outlive that text. Text of nothing but blanks
// has to return early, because substr would throw on npos. For "  held \n" the first kept index is
// 2 and the last 5, so 5 - 2 + 1 = 4 characters remain.
std::string_view trimmed_text(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string join_items(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string strategy_name(std::uint8_t code) {
  switch (code) {
    case 0:
      return "Fast";
    case 1:
      return "Balanced";
    default:
      return "Premium";
  }
}

// What a due cycle still waits for, after "Next automatic cycle " on the
// Auto line and after "Next check " on a target row; empty when nothing
// holds it.
std::string_view cycle_wait_phrase(std::uint8_t gate) {
  // Gate 1, a cycle already running, has no phrase here: both callers answer it before they ask
  // for one. The phrases carry no full stop, since the status line adds its own and the row's
  // check line has none.
  switch (gate) {
    case 2:
      return "after the rigs' refresh (signed listing, provider proof and lease)";
    case 3:
      return "after the open price change is reconciled";
    case 4:
      return "after you answer the older customer.sqlite3 in Settings";
    default:
      return {};
  }
}

// A target's next check as the Auto line counts the next cycle: a time to
// come is counted down; once it has passed, the row says what the check
// still waits for (a time before a restart is never "due now"). Nothing is
// checked while Auto is Off.
std::string check_line_of(const PricingTargetState& t, const PricingControlsState& s, std::uint64_t now) {
  constexpr std::string_view kCheckingNow = "Checking now \u2014 updates automatically";
  // A missing time counts as passed, and so does a time equal to now, so a countdown is shown only
  // for a time strictly ahead.
  const bool passed = !t.next_check_at || *t.next_check_at <= now;
  if (t.state == kRefreshing && passed) return std::string(kCheckingNow);
  if (!s.automation_on || !t.next_check_at) return {};
  if (s.next_cycle_gate == 1) return std::string(kCheckingNow);
  // Gate 4 skips the countdown because no cycle runs until the question in Settings is answered.
  // With gate 2 and a check at 1000, the row counts down at 940; at 1000 it reads "Next check
  // after the rigs' refresh …", and with gate 0 it would read "Next check due now".
  if (!passed && s.next_cycle_gate != 4) return shown_due_text("Next check", *t.next_check_at, now);
  const std::string_view waits_for = cycle_wait_phrase(s.next_cycle_gate);
  return waits_for.empty() ? std::string("Next check due now") : "Next check " + std::string(waits_for);
}

PricingTargetRow target_row_of(const PricingTargetState& t, const PricingControlsState& s, const KnownRigList& known,
                               const RatesReading& rates, const QString& display_code) {
  const std::uint64_t now = rates.now;
  const std::string currency = currency_text(t.currency);
  std::string rental;
  if (t.active_rental_currency) {
    rental = "Active rental currency: " + *t.active_rental_currency;
    if (t.rental_end_at) rental += " \u00b7 " + shown_due_text("Rental ends", *t.rental_end_at, now);
  }
  std::string target;
  // A price per the rig's unit carries its own value; a bare amount is
  // valued as an amount.
  bool valued = false;
  if (!t.signed_price) {
    target = "Pending \u2014 no fresh signed target yet";
  } else {
    const KnownRig* rig = find_known_rig(known, t.rig_id);
    // True only when the rig is in the known list and has a price unit for this currency. It then
    // keeps format_display_amount below off a line whose price already shows its value; the
    // pending line and unit-less prices still go through it.
    valued = rig != nullptr && !rig_price_unit(*rig, currency).empty();
    target = "Latest signed target: " + rig_price_text(rates, rig, *t.signed_price, currency, utf8_of(display_code));
    if (t.signed_valid_until) target += " \u00b7 " + shown_due_text("valid", *t.signed_valid_until, now);
  }
  const std::string check = check_line_of(t, s, now);
  PricingTargetRow row;
  row.currency = text_of(currency);
  // The key, such as "101:BTC", identifies the row across snapshots: install_rows compares these
  // keys to decide whether the current model can stay.
  row.key = text_of(t.rig_id + ":" + currency);
  row.signed_note = text_of(t.signed_note.value_or(""));
  row.target_line = text_of(valued ? target : format_display_amount(rates, target, utf8_of(display_code)));
  row.check_line = text_of(check);
  row.detail = text_of(t.detail);
  row.rental_line = text_of(rental);
  row.rig_id = text_of(t.rig_id);
  row.state = text_of(state_word(t.state));
  return row;
}

// The tests run from the strongest statement to the weakest: ready to turn On, then waiting for a
// reconcile, and only then the off_reason code. A code is therefore never shown while either flag
// is set.
std::string off_reason_text(const PricingControlsState& s) {
  if (s.turn_on_ready) {
    return "The exact bounded queue is ready to turn On. Turn On stores intent only; each due target still needs a "
           "fresh guarded evaluation before any provider write.";
  }
  if (s.turn_on_waits_for_reconcile) {
    return "Turn On is waiting for the existing cycle or unknown provider execution to reconcile. The selected mode "
           "and saved queue are retained without a duplicate request.";
  }
  // Blank notes count as missing after trimming. The view points into the state's own note, which
  // is why the branches that return it copy it into a string first.
  const std::string_view note =
      s.latest_signed_target ? trimmed_text(s.latest_signed_target->note) : std::string_view();
  switch (s.off_reason) {
    case 1:
      return note.empty() ? s.policy_notice : std::string(note);
    case 2:
      return "Qualified market or FX evidence is still gathering. Signed Review retries automatically in " +
             shown_duration(s.retry_seconds) + ".";
    case 3:
      // Falls back in steps: the signed target's note, then the controls notice if it holds more
      // than blanks, and last the policy notice.
      if (!note.empty()) return "Signed Review held: " + std::string(note) + ".";
      return trimmed_text(s.controls_notice).empty() ? s.policy_notice : s.controls_notice;
    default:
      return s.policy_notice;
  }
}

// For example, strategy 0 with a 2% change limit, no daily limit, 3 minimum hours, no maximum and
// two rigs gives "Saved Fast policy · 2% per Apply · daily cap Off · 3–no maximum rental hours · 2
// scope rig(s) · …".
std::string policy_summary(const SavedPolicyState& p) {
  return "Saved " + strategy_name(p.strategy) + " policy \u00b7 " + p.max_change_percent.value_or("\u2014") +
         "% per Apply \u00b7 daily cap " +
         (p.daily_movement_percent ? *p.daily_movement_percent + "% rolling 24h" : std::string("Off")) + " \u00b7 " +
         std::to_string(p.minimum_rental_hours) + "\u2013" +
         (p.maximum_rental_hours ? std::to_string(*p.maximum_rental_hours) : std::string("no maximum")) +
         " rental hours \u00b7 " + std::to_string(p.scope_rig_ids.size()) + " scope rig(s) \u00b7 " +
         (p.typed_usd_day ? "typed USD/day" : "legacy history \u2014 re-save required");
}

// One part per saved bound, in saved order. A side that was not saved is named as such rather than
// left blank: "Rig 101 BTC $1.50–maximum missing USD/listing day".
std::string policy_bounds(const SavedPolicyState& p) {
  std::vector<std::string> parts;
  for (const SavedBoundEntry& b : p.bounds) {
    parts.push_back("Rig " + b.rig_id + " " + currency_text(b.currency) + " " +
                    (b.minimum ? "$" + *b.minimum : std::string("minimum missing")) + "\u2013" +
                    (b.maximum ? "$" + *b.maximum : std::string("maximum missing")) + " USD/listing day");
  }
  return join_items(parts, " \u00b7 ");
}

// The window's counters are int, so a larger count stops at 2147483647 instead of turning into
// some other number in the cast.
int count_of(std::uint64_t n) { return n > 0x7fffffffu ? 0x7fffffff : static_cast<int>(n); }

// Keeps the installed model while the new rows have the same keys in the same order, so only
// changed rows are replaced. A target added, removed or moved gets a new model instead.
void install_rows(WindowModel& window, std::vector<PricingTargetRow> rows) {
  QObject* current = window.pricing().pricing_target_rows();
  // The cast gives null when no model is set yet or the property holds another type; either case
  // leads to a new model below.
  auto* model = dynamic_cast<PricingTargetRowModel*>(current);
  bool same_keys = model != nullptr && model->rows().size() == rows.size();
  for (std::size_t i = 0; same_keys && i < rows.size(); ++i) same_keys = model->rows()[i].key == rows[i].key;
  if (same_keys) {
    model->patch_in_place(std::move(rows));  // equal rows stay; the others are replaced in place
    return;
  }
  // The window becomes the parent and so owns the model. The property is switched to the new model
  // before the old one is released, and deleteLater holds the deletion back until control returns
  // to the event loop. A model with another parent is left to its owner.
  auto* fresh = new PricingTargetRowModel(&window);
  fresh->patch_in_place(std::move(rows));
  window.pricing().set_pricing_target_rows(fresh);
  if (current != nullptr && current->parent() == &window) current->deleteLater();
}

void set_policy_form(WindowModel& window, const PricingControlsState& state) {
  if (!state.policy) {
    // Without a policy only the currency boxes and the bounds flags are reset; the other form
    // fields keep what they hold.
    set_policy_bounds_form(window, {});
    return;
  }
  const SavedPolicyState& p = *state.policy;
  // No explicit rig list means the policy covers all eligible rigs. The id field is filled from
  // the resolved scope in both cases.
  window.policy().set_policy_all_eligible_rigs(!p.rig_list.has_value());
  window.policy().set_policy_rig_ids(text_of(join_items(p.scope_rig_ids, ", ")));
  window.policy().set_automatic_strategy(text_of(strategy_name(p.strategy)));
  window.policy().set_policy_cooldown_seconds(QString::number(p.cooldown_seconds.value_or(0)));
  window.policy().set_policy_cadence_seconds(QString::number(p.cadence_seconds.value_or(300)));
  window.policy().set_policy_max_change_percent(text_of(p.max_change_percent.value_or("2")));
  // The switch follows whether a daily limit was saved, while the field beside it still gets "10"
  // when none was, so it is not blank if the owner turns the cap on.
  window.policy().set_policy_daily_cap_on(p.daily_movement_percent.has_value());
  window.policy().set_policy_daily_movement_percent(text_of(p.daily_movement_percent.value_or("10")));
  window.policy().set_policy_min_rental_hours(QString::number(p.minimum_rental_hours));
  window.policy().set_policy_max_rental_hours(p.maximum_rental_hours ? QString::number(*p.maximum_rental_hours)
                                                                     : QString());
  set_policy_bounds_form(window, copy_policy_bound_entries(p.bounds));
}

}  // namespace

// The role numbers here and the cases in field() are two halves of one table: a new column needs
// the same number in both.
QHash<int, QByteArray> PricingTargetRow::role_names() {
  return {{Qt::UserRole + 1, "currency"},    {Qt::UserRole + 2, "key"},    {Qt::UserRole + 3, "signed_note"},
          {Qt::UserRole + 4, "target_line"}, {Qt::UserRole + 5, "check_line"}, {Qt::UserRole + 6, "detail"},
          {Qt::UserRole + 7, "rental_line"}, {Qt::UserRole + 8, "rig_id"}, {Qt::UserRole + 9, "state"}};
}

QVariant PricingTargetRow::field(int role) const {
  switch (role - Qt::UserRole) {
    case 1:
      return currency;
    case 2:
      return key;
    case 3:
      return signed_note;
    case 4:
      return target_line;
    case 5:
      return check_line;
    case 6:
      return detail;
    case 7:
      return rental_line;
    case 8:
      return rig_id;
    case 9:
      return state;
    default:
      return {};
  }
}

// Rows keep the order of state.targets. That order matters to install_rows, which compares keys
// position by position.
std::vector<PricingTargetRow> build_target_row_list(const PricingControlsState& state, const KnownRigList& known,
                                                    const RatesReading& rates, const QString& display_code) {
  std::vector<PricingTargetRow> rows;
  rows.reserve(state.targets.size());
  for (const PricingTargetState& t : state.targets) rows.push_back(target_row_of(t, state, known, rates, display_code));
  return rows;
}

namespace {

// The line, then the journal's notice when one of its limits is near and
// the disk's when the next seal would hardly fit.
QString with_journal_notice(const PricingControlsState& s, std::string line) {
  if (s.journal_notice) line += " " + *s.journal_notice;
  if (s.disk_notice) line += " " + *s.disk_notice;
  return text_of(line);
}

std::string automation_status_words(const PricingControlsState& s, std::uint64_t now) {
  if (!s.automation_on) return "Auto Off \u00b7 " + off_reason_text(s);
  // Refreshing targets take precedence over the cycle gates: while at least one is refreshing, the
  // line gives the counts and the next attempt and says nothing about what holds the cycle.
  if (s.refreshing_count > 0) {
    const std::string timing =
        s.next_attempt_at ? shown_due_text("Next automatic attempt", *s.next_attempt_at, now) : "Checking now";
    return "Auto On \u00b7 Refreshing automatically \u00b7 " + std::to_string(s.ready_count) + " ready \u00b7 " +
           std::to_string(s.refreshing_count) + " refreshing \u00b7 " + std::to_string(s.waiting_count) +
           " waiting. " + timing + ". No action is needed.";
  }
  std::string line = "Auto On \u00b7 " + std::to_string(s.ready_count) + " target(s) ready \u00b7 " +
                     std::to_string(s.waiting_count) +
                     " waiting. Waiting targets remain queued and rejoin after a fresh guard check.";
  // When the next cycle runs, counted on the clock (after Turn On the first
  // one may be a minute or more away); once due, what it still waits for.
  if (s.next_cycle_gate == 4) {
    return line + " No automatic cycle runs until you answer the older customer.sqlite3 in Settings.";
  }
  if (s.next_cycle_gate == 1) {
    // Published again as each member of a shared cycle is written.
    if (s.cycle_targets_written == 0) return line + " An automatic cycle is running now.";
    return line + " An automatic cycle is running now; " + std::to_string(s.cycle_targets_written) +
           " target(s) written so far.";
  }
  // Gates 2 and 3 explain the wait only once the attempt is due or has no time. With an attempt at
  // 1300 and gate 3, the line counts down at 1200; from 1300 on it says "Next automatic cycle
  // after the open price change is reconciled."
  const bool due = s.next_attempt_at && *s.next_attempt_at <= now;
  if ((due || !s.next_attempt_at) && (s.next_cycle_gate == 2 || s.next_cycle_gate == 3)) {
    line += " Next automatic cycle " + std::string(cycle_wait_phrase(s.next_cycle_gate)) + ".";
    // The refresh's own step and its retry countdown, which the sentences
    // of its waits (a lease the closed program took, the marketplace's
    // pacing) refer to while the guided flow is closed.
    if (s.next_cycle_gate == 2 && s.automation_detail && !s.automation_detail->empty()) {
      line += " " + *s.automation_detail;
      // The strict comparison also protects the unsigned subtraction: due at 1250 and now 1200
      // gives a retry in 50 seconds, while a time already reached adds no countdown.
      if (s.preparation_due_at && *s.preparation_due_at > now) {
        line += " \u00b7 retry in " + shown_duration(*s.preparation_due_at - now);
      }
      line += ".";
    }
    return line;
  }
  // With no attempt time and no gate that explains the wait, the line ends after the target
  // counts.
  if (s.next_attempt_at) line += " " + shown_due_text("Next automatic cycle", *s.next_attempt_at, now) + ".";
  return line;
}

}  // namespace

QString automation_status_line(const PricingControlsState& s, std::uint64_t now) {
  return with_journal_notice(s, automation_status_words(s, now));
}

// The result can be shorter than the saved list, because the range check must drop unknown codes
// before the cast to the enum. A missing minimum or maximum stays missing.
std::vector<RigBounds> copy_policy_bound_entries(const std::vector<SavedBoundEntry>& saved) {
  std::vector<RigBounds> out;
  out.reserve(saved.size());
  for (const SavedBoundEntry& b : saved) {
    if (b.currency >= kCurrencyCodes.size()) continue;  // no currency the form can show
    out.push_back({b.rig_id, static_cast<PricingCurrency>(b.currency), b.minimum, b.maximum,
                   BoundsUnit::UsdPerListingDay});
  }
  return out;
}

// Returns before touching anything while the owner has changed the rig selection, so callers may
// pass fresh entries at any time.
void set_policy_bounds_form(WindowModel& window, const std::vector<RigBounds>& entries) {
  if (window.policy().rig_selection_changed()) return;
  auto has = [&](PricingCurrency c) {
    // With no entries the form starts with BTC ticked alone; otherwise a currency is ticked if at
    // least one entry uses it.
    if (entries.empty()) return c == PricingCurrency::BTC;
    for (const RigBounds& b : entries) {
      if (b.currency == c) return true;
    }
    return false;
  };
  window.policy().set_policy_currency_btc(has(PricingCurrency::BTC));
  window.policy().set_policy_currency_ltc(has(PricingCurrency::LTC));
  window.policy().set_policy_currency_eth(has(PricingCurrency::ETH));
  window.policy().set_policy_currency_doge(has(PricingCurrency::DOGE));
  window.policy().set_policy_currency_bch(has(PricingCurrency::BCH));
  bool differ = false;
  for (const RigBounds& b : entries) {
    // Each entry is compared with the first, whose limits are the ones the form shows. Bounds of
    // 1–3 and 1–4 show 1–3 and set the flag, which says that the pair does not hold for all
    // entries.
    differ = differ || b.minimum != entries.front().minimum || b.maximum != entries.front().maximum;
  }
  window.policy().set_policy_bounds_differ(differ);
  window.policy().set_policy_bounds_edited(false);
  // An empty list has no front() to read, so both limit fields keep their present text.
  if (!entries.empty()) {
    window.policy().set_policy_min_usd_day(text_of(entries.front().minimum.value_or("")));
    window.policy().set_policy_max_usd_day(text_of(entries.front().maximum.value_or("")));
  }
}

void build_pricing_target_rows(WindowModel& window, const PricingControlsState& state, const KnownRigList& known,
                               const RatesReading& rates) {
  window.pricing().set_pricing_status_text(automation_status_line(state, rates.now));
  // The limit is applied before the cast to int, so a very large count shows as 4096.
  window.pricing().set_pricing_rows_left(static_cast<int>(std::min<std::uint64_t>(state.pricing_rows_left, 4'096)));
  window.pricing().set_pricing_revision_text(QString::number(state.automation_revision));
  window.pricing().set_automatic_pricing_on(state.automation_on);
  window.pricing().set_can_turn_on(state.turn_on_ready);
  // The same hold the readiness names ("... Turn On are available once it
  // has closed"): the Turn On row waits for it as Review and Apply do.
  window.pricing().set_turn_on_held(state.turn_on_waits_for_reconcile);
  window.policy().set_can_save_policy(state.readiness_flag_1);
  window.policy().set_can_save_economics(state.readiness_flag_2);
  window.pricing().set_can_stop_automatic(state.readiness_flag_3);
  window.pricing().set_can_review(state.readiness_flag_4);
  window.pricing().set_can_apply(state.readiness_flag_5);

  // The display currency is read from the window on each call, so a changed choice reaches the
  // rows with the next build.
  install_rows(window, build_target_row_list(state, known, rates, window.shell().display_currency()));
  window.pricing().set_targets_ready_count(count_of(state.ready_count));
  window.pricing().set_targets_waiting_count(count_of(state.waiting_count));
  window.pricing().set_targets_refreshing_count(count_of(state.refreshing_count));

  window.pricing().set_automation_detail_text(text_of(state.automation_detail.value_or("")));
  const auto& latest = state.latest_signed_target;
  window.pricing().set_review_reference_text(latest ? text_of(latest->first_text) : QString());
  build_review_panel_fields(window.pricing(), state, known, rates);

  if (!state.policy) {
    window.policy().set_policy_summary_text(QStringLiteral("No USD/day pricing policy is saved."));
    window.policy().set_policy_scope_text(QStringLiteral("No exact automatic-pricing scope has been saved."));
    window.policy().set_policy_bounds_text(QStringLiteral("No exact USD/day limits have been saved."));
  } else {
    // These three texts describe the saved policy and are written even while the owner is editing;
    // only the form below waits.
    const SavedPolicyState& p = *state.policy;
    window.policy().set_policy_summary_text(text_of(policy_summary(p)));
    window.policy().set_policy_scope_text(
        text_of(std::to_string(p.scope_rig_ids.size()) + " exact rig(s): " + join_items(p.scope_rig_ids, ", ")));
    window.policy().set_policy_bounds_text(text_of(policy_bounds(p)));
  }
  // The check is needed here because set_policy_form writes the rig ids, strategy, pacing and
  // rental hours without one of its own; only the bounds part checks again.
  if (!window.policy().rig_selection_changed()) set_policy_form(window, state);
  // The economics shown are those of the rig the save goes to, whether or
  // not the owner is editing the policy form.
  follow_rig_economics(window.policy(), state, false);
}

}  // namespace bw
