#include "desktop/view_models/economics_fields.h"

#include <algorithm>
#include <string>

#include "desktop/texts/qt_text.h"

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

}  // namespace

void show_rig_economics(PolicyModel& policy, const PricingControlsState& state, const QString& rig,
                        bool clear_when_none) {
  if (rig.isEmpty()) {
    policy.set_economics_saved_text(QString());
    return;
  }
  const std::string id = rig.toStdString();
  const SavedEconomicsState* saved = nullptr;
  if (state.rig_economics) {
    auto found = std::find_if(state.rig_economics->begin(), state.rig_economics->end(),
                              [&](const RigSavedEconomics& r) { return r.rig_id == id; });
    if (found != state.rig_economics->end()) saved = &found->economics;
  }
  if (saved != nullptr) {
    set_fields(policy, *saved);
    policy.set_economics_fields_rig(rig);
    policy.set_economics_saved_text(QStringLiteral("Showing the economics saved for rig %1.").arg(rig));
    return;
  }
  const QString held = policy.economics_fields_rig();
  const bool clear = clear_when_none || (!held.isEmpty() && held != rig);
  if (clear) {
    set_fields(policy, SavedEconomicsState{});
    policy.set_economics_fields_rig(rig);
  }
  const QString empty = clear || held == rig ? QStringLiteral(" The fields are empty.") : QString();
  policy.set_economics_saved_text(
      state.rig_economics ? QStringLiteral("No economics are saved for rig %1 yet.%2").arg(rig, empty)
                          : QStringLiteral("The economics saved for rig %1 could not be read.%2").arg(rig, empty));
}

}  // namespace bw
