/*
 * Keeps the seven economics fields of the policy form in step with the rig they are saved for.
 * follow_rig_economics names that rig, looks up its saved values, compares them with what the
 * model holds, and either leaves the owner's typing alone or overwrites the fields as a set; it
 * then writes the sentence describing the result. The state between calls lives in the
 * PolicyModel: the rig the fields belong to and the edited flag together decide whether a call may
 * overwrite.
 */
#include "desktop/view_models/economics_fields.h"

#include <algorithm>
#include <optional>
#include <string>

#include "desktop/texts/qt_text.h"
#include "desktop/texts/rig_id_list.h"

namespace bw {
namespace {

void set_fields(PolicyModel& policy, const SavedEconomicsState& e) {
  policy.set_economics_power_watts(text_of(e.power_watts));
  policy.set_economics_electricity_usd_kwh(text_of(e.electricity_usd_kwh));
  policy.set_economics_fixed_usd_day(text_of(e.fixed_usd_day));
  policy.set_economics_min_net_usd_day(text_of(e.min_net_usd_day));
  policy.set_economics_fee_fraction(text_of(e.fee_fraction));
  policy.set_economics_min_rental_usd(text_of(e.min_rental_usd));
  policy.set_economics_provider_min_btc(text_of(e.provider_min_btc));
}

// The values a new window's form starts with.
const SavedEconomicsState& starting_economics() {
  // Built once, on the first call, from a default-constructed model, so the starting values need
  // no second list that could drift from the form's own.
  static const SavedEconomicsState values = [] {
    const PolicyModel fresh;
    return shown_economics(fresh);
  }();
  return values;
}

// Null has two causes: the saved list could not be read, or it has no entry for this rig. Callers
// tell them apart by state.rig_economics. The pointer goes into state's own list, so it must not
// outlive it.
const SavedEconomicsState* saved_for(const PricingControlsState& state, const std::string& rig) {
  if (!state.rig_economics) return nullptr;
  const auto found = std::find_if(state.rig_economics->begin(), state.rig_economics->end(),
                                  [&](const RigSavedEconomics& r) { return r.rig_id == rig; });
  return found == state.rig_economics->end() ? nullptr : &found->economics;
}

QString saved_line(const PricingControlsState& state, const QString& rig, const SavedEconomicsState* saved,
                   const SavedEconomicsState& shown) {
  if (!state.rig_economics) {
    const QString empty = shown == SavedEconomicsState{} ? QStringLiteral(" The fields are empty.") : QString();
    return QStringLiteral("The economics saved for rig %1 could not be read.%2").arg(rig, empty);
  }
  if (saved != nullptr) {
    if (shown == *saved) return QStringLiteral("Showing the economics saved for rig %1.").arg(rig);
    return QStringLiteral("Economics are saved for rig %1; the fields hold changes not saved yet.").arg(rig);
  }
  QString tail;
  // Tested before the empty case, so a form whose starting values are all blank is still described
  // as showing its starting values.
  if (shown == starting_economics()) {
    tail = QStringLiteral(" The fields show the form's starting values.");
  } else if (shown == SavedEconomicsState{}) {
    tail = QStringLiteral(" The fields are empty.");
  }
  return QStringLiteral("No economics are saved for rig %1 yet.%2").arg(rig, tail);
}

}  // namespace

SavedEconomicsState shown_economics(const PolicyModel& policy) {
  // Filled by position: the order has to match the member order of SavedEconomicsState, or values
  // end up under the wrong names.
  return {utf8_of(policy.economics_power_watts()),     utf8_of(policy.economics_electricity_usd_kwh()),
          utf8_of(policy.economics_fixed_usd_day()),   utf8_of(policy.economics_min_net_usd_day()),
          utf8_of(policy.economics_fee_fraction()),    utf8_of(policy.economics_min_rental_usd()),
          utf8_of(policy.economics_provider_min_btc())};
}

QString economics_rig(const PolicyModel& policy) {
  if (!policy.economics_rig_id().isEmpty()) return policy.economics_rig_id();
  const std::optional<std::string> first = first_policy_rig_id(utf8_of(policy.policy_rig_ids()));
  return first ? text_of(*first) : QString();
}

void follow_rig_economics(PolicyModel& policy, const PricingControlsState& state, bool chosen) {
  const QString rig = economics_rig(policy);
  if (rig.isEmpty()) {
    // Without a rig the fields stay as they are; only the sentence is cleared.
    policy.set_economics_saved_text(QString());
    return;
  }
  const SavedEconomicsState* saved = saved_for(state, utf8_of(rig));
  const SavedEconomicsState target =
      saved != nullptr ? *saved : (state.rig_economics ? starting_economics() : SavedEconomicsState{});
  SavedEconomicsState shown = shown_economics(policy);
  const QString held = policy.economics_fields_rig();
  if (policy.economics_edited() && held.isEmpty() && !chosen) {
    // Typed before any rig was named: the values are the first rig's.
    policy.set_economics_fields_rig(rig);
  } else if (chosen || held != rig || (!policy.economics_edited() && shown != target)) {
    // Typing is kept only while the rig stays the same. A changed rig or an explicit choice drops
    // it, because values typed for one rig must not be saved for another. The edited flag and the
    // field marks described the replaced values, so they go too.
    set_fields(policy, target);
    policy.set_economics_fields_rig(rig);
    policy.set_economics_edited(false);
    policy.set_economics_marked_field(QString());
    policy.set_economics_marked_reason(QString());
    // The check and the sentence below have to work on what the form holds now.
    shown = target;
  }
  // Saved as typed, or typed back: the fields follow what is saved again.
  if (policy.economics_edited() && shown == target) policy.set_economics_edited(false);
  policy.set_economics_saved_text(saved_line(state, rig, saved, shown));
}

}  // namespace bw
