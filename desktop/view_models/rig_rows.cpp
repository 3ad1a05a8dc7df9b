/*
 * Turns the worker's snapshot, the shared status and the owner's rig selection into the rows,
 * counts and text lines the window shows. build_rig_rows drives it: it first lets a newly saved
 * policy replace the selection, then hands that selection to the row builders, counts and reasons,
 * so they agree within one call. The two refresh templates decide whether a model the view already
 * holds is kept or replaced. One `now` in Unix seconds is passed to every readiness check, because
 * readiness expires with time and not only with new worker data. Between calls the window itself
 * keeps the confirmation switch, its fingerprint and the number of the preparation already used.
 */
#include "desktop/view_models/rig_rows.h"

#include <QStringListModel>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "app/interfaces/snapshot_scope_refusal.h"
#include "app/interfaces/window_texts.h"
#include "core/listing/price_units.h"
#include "core/util/rig_id_order.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/pricing_shown_text.h"
#include "desktop/view_models/row_separators.h"

namespace bw {
namespace {

// The separator is added once `out` holds text, so empty parts at the front leave no trace: {"",
// "a"} gives "a". An empty part further on still gets its separator, and {"a", "", "b"} joined
// with ", " gives "a, , b".
std::string join_parts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Rig-ID order without duplicates.
std::vector<std::string> in_rig_id_order(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end(), rig_id_less);
  // std::unique drops only equal neighbours, so the sort above has to run first. The row builders
  // gather IDs from several lists and rely on this to get one row per rig.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Returns a pointer into `known.rigs`, valid only while that list lives unchanged, or null when
// the rig is not in it. The first match wins.
const KnownRig* known_rig(const KnownRigList& known, const std::string& rig_id) {
  if (!known.account) return nullptr;  // without an account the list is not the owner's
  for (const KnownRig& rig : known.rigs)
    if (rig.rig_id == rig_id) return &rig;
  return nullptr;
}

// Same contract as known_rig: a pointer into the shared status, or null when the evidence has no
// entry for the rig.
const RigEvidenceEntry* evidence_entry(const SharedStatus& shared, const std::string& rig_id) {
  for (const RigEvidenceEntry& entry : shared.rig_evidence)
    if (entry.rig_id == rig_id) return &entry;
  return nullptr;
}

struct RigTexts {
  std::string name;
  std::string algorithm;
  bool known = false;
};

// The owner read's texts first, then the signed evidence's, each only when
// it says something.
RigTexts names_of(const SharedStatus& shared, const KnownRigList& known, const std::string& rig_id) {
  RigTexts names;
  const KnownRig* rig = known_rig(known, rig_id);
  const RigEvidenceEntry* entry = evidence_entry(shared, rig_id);
  // Set by the account's list alone. A rig that has only evidence gets its texts from there but
  // stays `known == false`.
  names.known = rig != nullptr;
  // Name and algorithm fall back separately, so a rig the account lists without a name can take
  // its name from the evidence and still keep the account's algorithm. With neither source the
  // text stays empty and the callers put in their own wording.
  if (rig != nullptr && !rig->name.empty()) names.name = rig->name;
  else if (entry != nullptr) names.name = entry->name;
  if (rig != nullptr && !rig->algorithm.empty()) names.algorithm = rig->algorithm;
  else if (entry != nullptr) names.algorithm = entry->algorithm;
  return names;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The row-model refresh rule: the same keys at every index keep the model
// and write only the rows that differ; anything else installs a new model.
template <class Model, class Row, class Page, class Getter, class Setter>
void refresh_keyed(Page& window, Getter get, Setter set, std::vector<Row> rows) {
  QObject* current = (window.*get)();
  // Null when the page has no model yet or one of another type, and both cases lead to a new
  // model. The row model is a template without Q_OBJECT, hence dynamic_cast and not qobject_cast.
  auto* model = dynamic_cast<Model*>(current);
  // The sizes must match before the loop below may index both lists with the same `i`.
  bool same_keys = model != nullptr && model->rows().size() == rows.size();
  // Keys are compared by position, so a rig added, removed or moved counts as a change. Keys 7, 9
  // against 7, 9 patch the rows even if every other field differs, while 7, 9 against 7, 12
  // install a new model.
  for (std::size_t i = 0; same_keys && i < rows.size(); ++i) same_keys = model->rows()[i].rig_id == rows[i].rig_id;
  if (same_keys) {
    // With equal length and keys this never inserts or removes a row. It reports dataChanged for
    // the rows that differ and stays silent when none do.
    model->patch_in_place(std::move(rows));
    return;
  }
  // The page becomes the parent and so owns the model. It is filled before the setter runs, so the
  // view receives it complete.
  auto* fresh = new Model(&window);
  fresh->patch_in_place(std::move(rows));
  (window.*set)(fresh);
  // The old model goes only after the setter has put the new one in its place, and deleteLater
  // waits for the event loop, so code still running on it can finish. A model with another parent
  // is left to its owner.
  if (current != nullptr && current->parent() == &window) current->deleteLater();
}

// A text list model; an equal list keeps the model the view already shows.
template <class Page, class Getter, class Setter>
void refresh_texts(Page& window, Getter get, Setter set, const std::vector<QString>& texts) {
  const QStringList list(texts.begin(), texts.end());
  QObject* current = (window.*get)();
  if (auto* model = dynamic_cast<QStringListModel*>(current); model != nullptr && model->stringList() == list) return;
  (window.*set)(new QStringListModel(list, &window));
  // As in refresh_keyed, the replaced model is released after the switch and only if this page
  // owns it. Here one differing text is enough to replace the whole model, as there are no keys to
  // patch by.
  if (current != nullptr && current->parent() == &window) current->deleteLater();
}

// Codes 0 to 2 have their own wording, and every other value reads as a legacy controller, so a
// new code needs a case here.
const char* controller_state_word(std::uint8_t code) {
  switch (code) {
    case 0:
      return "verified, not assigned";
    case 1:
      return "controller active";
    case 2:
      return "controller transfer pending";
    default:
      return "legacy controller";
  }
}

// This is the index of "Preparation ready to save the bounded policy and turn Auto On" in kNames
// below. build_rig_rows uses it to recognise a ready preparation, so the two have to change
// together.
constexpr std::uint8_t kPreparationReadyStage = 8;

// The state is the index into the table, so the order of the entries matters. State 0 is the empty
// text, for which preparation_status_line returns before it gets here.
const char* preparation_state_name(std::uint8_t state) {
  static constexpr std::array<const char*, 12> kNames = {
      "",
      "Waiting for confirmation of the exact signed rig names",
      "Renewing the exact approved rig authority",
      "Checking an interrupted controller request",
      "Renewing this computer's controller",
      "Restoring this computer's approved controller",
      "Fetching the exact signed listing snapshot",
      "Waiting for the typed provider retry deadline",
      "Preparation ready to save the bounded policy and turn Auto On",
      "Preparation blocked",
      "Preparation needs recovery",
      "Preparation cancelled",
  };
  // A state past the table, 12 or more, reads the same as state 9 instead of indexing out of
  // bounds.
  return state < kNames.size() ? kNames[state] : "Preparation blocked";
}

// Dereferences `blocking_reason`, so the caller must have checked that it is set, as
// preparation_status_line does. Codes 0 and 2 name the blocking rigs; the other texts leave them
// out.
std::string blocking_reason_text(const PreparationStatus& p) {
  const std::string rigs = join_parts(p.blocking_rig_ids, ", ");
  switch (*p.blocking_reason) {
    case 0:
      return "fresh rig confirmation required for " + rigs;
    case 1:
      return "local API credentials required";
    case 2:
      return "another or non-transferable controller holds " + rigs;
    default:
      return "saved state or connection recovery required";
  }
}

// Gives one of three lines. A rig in the policy's scope reads On while automation runs and
// otherwise Off with its saved currencies. A rig outside the scope, or with no policy at all,
// reads Off with a dash, even while automation prices other rigs.
std::string pricing_summary(const WorkerSnapshot& snapshot, const std::string& rig_id) {
  const PricingControlsState& controls = snapshot.pricing_controls;
  // A rig can be in the policy's scope and still have no bound with a listed currency, and the
  // dash then keeps the line from ending in nothing.
  const auto codes_or_dash = [&](const SavedPolicyState& policy) {
    const std::string codes = join_currency_codes(policy.bounds, rig_id);
    return codes.empty() ? std::string("\u2014") : codes;
  };
  if (controls.automation_on && controls.policy && !controls.policy->scope_rig_ids.empty() &&
      contains(controls.policy->scope_rig_ids, rig_id)) {
    // "Ready" needs all three: no cycle running, no execution with an open outcome, and no turn-on
    // waiting for a reconcile. These belong to the whole snapshot, so one open execution makes
    // every rig in scope read "Waiting for update".
    const bool settled = !snapshot.pricing.active_cycle_id && snapshot.pricing.unresolved_executions.empty() &&
                         !controls.turn_on_waits_for_reconcile;
    return "Auto pricing: On" + std::string(kDot) + "Currencies: " + codes_or_dash(*controls.policy) +
           std::string(kDot) + (settled ? "Ready" : "Waiting for update");
  }
  // A rig in scope gets here only with automation off, since the branch above has already returned
  // for the other case.
  if (controls.policy && !controls.policy->scope_rig_ids.empty() && contains(controls.policy->scope_rig_ids, rig_id)) {
    return "Auto pricing: Off" + std::string(kDot) + "Configured currencies: " + codes_or_dash(*controls.policy);
  }
  return "Auto pricing: Off" + std::string(kDot) + "Configured currencies: \u2014";
}

}  // namespace

// The offsets 1 to 5 are repeated in field() below. A role added or renumbered here must change
// there too, or a name will deliver another field's value.
QHash<int, QByteArray> RigSelectionRow::role_names() {
  return {{Qt::UserRole + 1, "algorithm"},
          {Qt::UserRole + 2, "label"},
          {Qt::UserRole + 3, "rig_id"},
          {Qt::UserRole + 4, "known"},
          {Qt::UserRole + 5, "selected"}};
}

// Works on the distance from Qt::UserRole, so the names above and these cases share the numbers 1
// to 5. Built-in roles such as Qt::DisplayRole lie below UserRole, give a negative distance and
// get an invalid QVariant.
QVariant RigSelectionRow::field(int role) const {
  switch (role - Qt::UserRole) {
    case 1:
      return algorithm;
    case 2:
      return label;
    case 3:
      return rig_id;
    case 4:
      return known;
    case 5:
      return selected;
    default:
      return {};
  }
}

// These offsets are separate from those of RigSelectionRow: "rig_id" is 1 here and 3 there. Role
// numbers therefore cannot be carried from one model to the other, only names can.
QHash<int, QByteArray> ChosenRigRow::role_names() {
  return {{Qt::UserRole + 1, "rig_id"}, {Qt::UserRole + 2, "eligible"}, {Qt::UserRole + 3, "selected"}};
}

QVariant ChosenRigRow::field(int role) const {
  switch (role - Qt::UserRole) {
    case 1:
      return rig_id;
    case 2:
      return eligible;
    case 3:
      return selected;
    default:
      return {};
  }
}

std::string join_currency_codes(const std::vector<SavedBoundEntry>& bounds, const std::string& rig_id) {
  // Bound entries number their currency 0 BTC, 1 LTC, 2 ETH, 3 DOGE, 4 BCH.
  static constexpr std::array<const char*, 5> kCodes = {"BTC", "LTC", "ETH", "DOGE", "BCH"};
  std::vector<std::string> codes;
  // Walking the codes and not the bounds gives the fixed order and names each currency once.
  // Entries for this rig with currencies 3, 0 and 3 give "BTC, DOGE". A currency number of 5 or
  // more matches no pass and is left out.
  for (std::uint8_t c = 0; c < kCodes.size(); ++c) {
    const bool bound = std::any_of(bounds.begin(), bounds.end(),
                                   [&](const SavedBoundEntry& b) { return b.rig_id == rig_id && b.currency == c; });
    if (bound) codes.emplace_back(kCodes[c]);
  }
  return join_parts(codes, ", ");
}

// Lists the union of the selected rigs, those awaiting confirmation, those with evidence and, when
// an account is present, its own rigs. A selected rig that no other source mentions any more
// therefore keeps its row.
std::vector<RigSelectionRow> build_rig_selection_rows(const SharedStatus& shared, const KnownRigList& known,
                                                      const RigSelection& selection) {
  std::vector<std::string> ids = selection.list();
  for (const PendingConfirmationRig& rig : shared.pending_confirmation_rigs) ids.push_back(rig.rig_id);
  for (const RigEvidenceEntry& entry : shared.rig_evidence) ids.push_back(entry.rig_id);
  if (known.account)
    for (const KnownRig& rig : known.rigs) ids.push_back(rig.rig_id);
  std::vector<RigSelectionRow> rows;
  for (const std::string& id : in_rig_id_order(std::move(ids))) {
    const RigTexts names = names_of(shared, known, id);
    // The values follow the member order of RigSelectionRow: algorithm, label, rig_id, known,
    // selected. The first three are all QString, so a swap would compile unnoticed.
    rows.push_back({text_of(names.algorithm.empty() ? "Algorithm unavailable" : names.algorithm),
                    names.name.empty() ? QStringLiteral("Rig ") + text_of(id) : text_of(names.name), text_of(id),
                    names.known, selection.rig_ids.count(id) > 0});
  }
  return rows;
}

// Covers every candidate rig, not just the chosen ones; `selected` tells them apart. The three
// vectors get one entry each per pass, so index i means the same rig in `rows`, `labels` and
// `pricing`.
ChosenRigs build_chosen_rigs(const SharedStatus& shared, const WorkerSnapshot& snapshot, const RigSelection& selection,
                             std::uint64_t now) {
  std::vector<std::string> ids = selection.list();
  for (const RigControlReadiness& rig : shared.rig_control_readiness) ids.push_back(rig.rig_id);
  // The owner's rigs from the account read, so the chooser lists them
  // right after sign-in, before any preparation has read them.
  if (snapshot.known_rigs.account)
    for (const KnownRig& rig : snapshot.known_rigs.rigs) ids.push_back(rig.rig_id);
  ChosenRigs chosen;
  for (const std::string& id : in_rig_id_order(std::move(ids))) {
    const bool selected = selection.rig_ids.count(id) > 0;
    chosen.rows.push_back({text_of(id), eligible_rig(shared, id, now), selected});
    const RigTexts names = names_of(shared, snapshot.known_rigs, id);
    const std::string rig = rig_display_name(names.name, id);
    chosen.labels.push_back(text_of(rig + std::string(kDot) + (selected ? "Selected" : "Not selected")));
    chosen.pricing.push_back(text_of(pricing_summary(snapshot, id)));
  }
  return chosen;
}

QString last_session_check_line(const SharedStatus& shared, std::uint64_t now) {
  if (!shared.account_last_verified) return QStringLiteral("No verified session check yet");
  // The times are unsigned, so a check stamped later than `now` would wrap to a huge age. With a
  // check at 105 and `now` at 100 the age becomes 0.
  const std::uint64_t age = now > *shared.account_last_verified ? now - *shared.account_last_verified : 0;
  return QStringLiteral("Last verified check: ") + text_of(shown_age(age));
}

// The end time itself no longer counts: with `scope_ready_until` at 100 a rig is ready at 99 and
// not at 100. The other readiness checks go through here, so they share this limit.
bool rig_ready_for_snapshot(const RigControlReadiness& rig, std::uint64_t now) {
  return rig.scope_ready && now < rig.scope_ready_until;
}

// A rig without a readiness entry is not eligible, because any_of finds nothing to match.
bool eligible_rig(const SharedStatus& shared, const std::string& rig_id, std::uint64_t now) {
  return std::any_of(
      shared.rig_control_readiness.begin(), shared.rig_control_readiness.end(),
      [&](const RigControlReadiness& r) { return r.rig_id == rig_id && rig_ready_for_snapshot(r, now); });
}

std::uint64_t count_ready_rigs(const std::vector<RigControlReadiness>& readiness,
                               const std::vector<std::string>& rig_ids, std::uint64_t now) {
  // The set makes a repeated ID count once: with 7 ready and 9 not, the IDs 7, 7, 9 give 1.
  const std::set<std::string> rigs(rig_ids.begin(), rig_ids.end());
  return static_cast<std::uint64_t>(std::count_if(rigs.begin(), rigs.end(), [&](const std::string& id) {
    return std::any_of(readiness.begin(), readiness.end(),
                       [&](const RigControlReadiness& r) { return r.rig_id == id && rig_ready_for_snapshot(r, now); });
  }));
}

// Reasons are tried from general to particular: nothing selected, an earlier read still pending,
// then the selected rigs one by one. The order decides which single reason the owner sees when
// several apply.
QString observation_refresh_reason(const SharedStatus& shared, const RigSelection& selection, std::uint64_t now) {
  if (selection.rig_ids.empty()) return text_of(scope_refusal_text(ScopeRefusal::NoRigs, ""));
  if (shared.extension_pending_read) return text_of(scope_refusal_text(ScopeRefusal::EarlierRead, ""));
  // The selection is held in byte order of the ID text, so "10" comes before "9" and would be the
  // rig reported if both held the refresh back.
  for (const std::string& id : selection.list()) {
    const auto entry = std::find_if(shared.rig_control_readiness.begin(), shared.rig_control_readiness.end(),
                                    [&](const RigControlReadiness& r) { return r.rig_id == id; });
    // A ready rig is passed over before the session is looked at, so being signed out is reported
    // only when some selected rig is not ready.
    if (entry != shared.rig_control_readiness.end() && rig_ready_for_snapshot(*entry, now)) continue;
    // Without a session only a sign-in starts the way back.
    if (!shared.account_session) return text_of(scope_refusal_text(ScopeRefusal::SignedOut, id));
    // A ready rig whose time ran out carries what it lapses for; a rig the
    // worker lists nothing of is not under this computer's control.
    const auto code = entry == shared.rig_control_readiness.end() ? ScopeRefusal::NotControlled
                                                                  : static_cast<ScopeRefusal>(entry->scope_refusal);
    // A rig that is not ready can still carry the code None. It is reported as not controlled, so
    // the owner gets a reason for every rig that holds the refresh back.
    return text_of(scope_refusal_text(code == ScopeRefusal::None ? ScopeRefusal::NotControlled : code, id));
  }
  return {};
}

QString preparation_status_line(const PreparationStatus& p, const std::vector<RigControlReadiness>& readiness,
                                std::uint64_t now) {
  if (p.state == 0) return {};
  // The count comes from live readiness and the total from the preparation, so it is capped: 3
  // ready rigs against a total of 2 read "2 of 2 rig(s) ready". Optional parts follow in a fixed
  // order, each with its own separator.
  const std::uint64_t ready = std::min(count_ready_rigs(readiness, p.rig_ids, now), p.rigs_total);
  std::string line = std::string(preparation_state_name(p.state)) + std::string(kDot) + std::to_string(ready) +
                     " of " + std::to_string(p.rigs_total) + " rig(s) ready";
  if (p.current_rig) line += std::string(kDot) + "rig " + *p.current_rig;
  if (p.retry_seconds != 0) line += std::string(kDot) + "retry in " + shown_duration(p.retry_seconds);
  if (p.blocking_reason) line += std::string(kDot) + blocking_reason_text(p);
  return text_of(line);
}

void follow_saved_policy_selection(const PricingControlsState& controls, bool form_editing, RigSelection& selection) {
  // While the form is edited the key stays untouched as well, so a policy saved meanwhile is still
  // recognised as new once editing ends.
  if (form_editing) return;
  if (!controls.policy) {
    // Only the key is dropped and the chosen rigs stay. If the same policy comes back later, it no
    // longer matches the key and is applied again.
    selection.key.reset();
    return;
  }
  const SavedPolicyState& policy = *controls.policy;
  // This keeps the owner's later changes. After a policy for rigs 7 and 9 was applied and 9 was
  // taken out, the next call meets the same reference and leaves the selection at 7.
  if (selection.key == policy.reference) return;
  selection.rig_ids = std::set<std::string>(policy.scope_rig_ids.begin(), policy.scope_rig_ids.end());
  selection.key = policy.reference;
}

void build_rig_rows(WindowModel& window, const WorkerSnapshot& snapshot, const SharedStatus& shared,
                    RigSelection& selection, std::uint64_t now) {
  // Has to come first: it may replace the selection, and everything below reads it. Run later, the
  // lists would show the old rigs beside the new counts for one call.
  follow_saved_policy_selection(snapshot.pricing_controls, window.policy().rig_selection_changed(), selection);

  refresh_keyed<RigSelectionRowModel>(window.rigs(), &RigsModel::rig_selection_rows, &RigsModel::set_rig_selection_rows,
                                      build_rig_selection_rows(shared, snapshot.known_rigs, selection));

  ChosenRigs chosen = build_chosen_rigs(shared, snapshot, selection, now);
  refresh_texts(window.rigs(), &RigsModel::chosen_rig_labels, &RigsModel::set_chosen_rig_labels, chosen.labels);
  refresh_texts(window.rigs(), &RigsModel::chosen_rig_pricing, &RigsModel::set_chosen_rig_pricing, chosen.pricing);
  refresh_keyed<ChosenRigRowModel>(window.rigs(), &RigsModel::chosen_rig_rows, &RigsModel::set_chosen_rig_rows,
                                   std::move(chosen.rows));
  // The cap is the largest 32-bit int, so the cast cannot turn a large size negative.
  window.rigs().set_selected_rig_count(static_cast<int>(std::min<std::size_t>(selection.rig_ids.size(), 0x7fffffff)));
  // all_of is true for an empty range, so the emptiness test is what keeps "all eligible" false
  // when nothing is selected.
  window.rigs().set_selection_all_eligible(
      !selection.rig_ids.empty() && std::all_of(selection.rig_ids.begin(), selection.rig_ids.end(),
                                                [&](const std::string& id) { return eligible_rig(shared, id, now); }));
  // Counts readiness entries of all rigs, selected or not. The chosen-ready count further down
  // looks at the selection alone, so the two may differ.
  const int eligible =
      static_cast<int>(std::count_if(shared.rig_control_readiness.begin(), shared.rig_control_readiness.end(),
                                     [&](const RigControlReadiness& r) { return rig_ready_for_snapshot(r, now); }));
  window.rigs().set_eligible_rig_count(eligible);
  window.rigs().set_chosen_ready_rig_count(static_cast<int>(
      std::min<std::uint64_t>(count_ready_rigs(shared.rig_control_readiness, selection.list(), now), 0x7fffffff)));
  // A refresh of the selected rigs is offered only while one can run.
  window.rigs().set_observation_refresh_ready(eligible > 0 && !shared.extension_pending_read);
  window.rigs().set_observation_refresh_reason(observation_refresh_reason(shared, selection, now));

  // The signed evidence the owner confirms in the guided preparation.
  std::vector<std::string> evidence;
  for (const RigEvidenceEntry& e : shared.rig_evidence)
    evidence.push_back(rig_display_name(shown_rig_text(e.name), e.rig_id) + std::string(kDot) +
                       shown_rig_text(e.algorithm));
  std::vector<std::string> pending;
  for (const PendingConfirmationRig& r : shared.pending_confirmation_rigs)
    pending.push_back("Rig " + r.rig_id + std::string(kDot) + controller_state_word(r.controller_state));
  const std::string evidence_lines = join_parts(evidence, "\n");
  const PreparationStatus& prep = shared.preparation;
  // State 1 is the wait for the owner's confirmation of the names. The evidence lines must exist
  // too, so the guided block never asks for a confirmation of an empty list.
  const bool evidence_shown = prep.state == 1 && shared.awaiting_confirmation && !evidence_lines.empty();

  QString expiry;
  QString fingerprint;
  if (evidence_shown) {
    if (shared.retained_request_time) {
      // A request time already passed gives 0 instead of wrapping. 61 seconds ahead gives 61 and
      // the plural text, 1 has its own singular text, and 0 says that the names expired.
      const std::uint64_t left = *shared.retained_request_time > now ? *shared.retained_request_time - now : 0;
      expiry = left == 1 ? QStringLiteral("Signed rig names expire in 1 second.")
               : left > 0
                   ? QStringLiteral("Signed rig names expire in %1 seconds.").arg(left)
                   : QStringLiteral("Signed rig names expired; the same exact scope is refreshing automatically.");
    }
    // Joins what the confirmation stands for: the preparation number, its text, the retained
    // request and the evidence. It holds the absolute request time and not the seconds left,
    // because a countdown would change it every second and clear the owner's switch.
    fingerprint = text_of(std::to_string(prep.number) + ":" + prep.confirmation_text + ":" +
                          shared.retained_request_text.value_or("") + ":" +
                          std::to_string(shared.retained_request_time.value_or(0)) + ":" + shared.rig_evidence_text +
                          ":" + evidence_lines);
  }
  // A confirmation belongs to the evidence it was given for.
  if (fingerprint != window.preparation().confirmation_fingerprint()) {
    // Without shown evidence the fingerprint is empty, so a confirmation is also withdrawn when
    // the evidence disappears. Storing the new value keeps the next call with the same evidence
    // from clearing the switch again.
    window.preparation().set_rig_consent_confirmed(false);
    window.preparation().set_confirmation_fingerprint(fingerprint);
  }
  window.preparation().set_preparation_awaits_names(prep.state == 1);
  window.preparation().set_guided_evidence_shown(evidence_shown);
  window.preparation().set_guided_evidence_lines(text_of(evidence_lines));
  window.preparation().set_signed_names_expiry_text(expiry);

  window.preparation().set_account_status_text(shared.status_text.empty()
                                                   ? QStringLiteral("Open your local profile before signing in.")
                                                   : text_of(shared.status_text));
  window.preparation().set_confirmation_note_1(text_of(shared.confirmation_note_1));
  window.preparation().set_confirmation_note_2(text_of(shared.confirmation_note_2));

  window.preparation().set_rig_evidence_text(text_of(shared.rig_evidence_text));
  window.preparation().set_rig_evidence_lines_text(text_of(evidence_lines));
  window.preparation().set_pending_rig_lines_text(text_of(join_parts(pending, "\n")));
  window.preparation().set_rig_confirmation_awaited(shared.awaiting_confirmation);

  window.settings().set_last_session_check_text(last_session_check_line(shared, now));
  // A ready preparation that automatic pricing went on with is used: it no
  // longer says it is ready to turn Auto On (after a Stop neither), and the
  // next Turn On prepares, and asks for the names, again.
  const bool ready = prep.state == kPreparationReadyStage && prep.number != 0;
  // The number is stored while automation is on and stays in the window after it is turned off,
  // which is how a Stop does not bring the ready line back.
  if (ready && snapshot.pricing_controls.automation_on) {
    window.preparation().set_turned_on_preparation(QString::number(prep.number));
  }
  // With preparation 4 remembered, a ready preparation 4 shows no line, while a later preparation
  // 5 does not match and shows its progress as usual.
  const bool used = ready && turned_on_preparation(window) == prep.number;
  window.preparation().set_preparation_status_text(
      used ? QString() : preparation_status_line(prep, shared.rig_control_readiness, now));
}

// Text that is no number, the empty text included, converts to 0. A preparation numbered 0 never
// counts as ready in build_rig_rows, so this 0 cannot pass for a used one.
std::uint64_t turned_on_preparation(WindowModel& window) {
  return window.preparation().turned_on_preparation().toULongLong();
}

}  // namespace bw
