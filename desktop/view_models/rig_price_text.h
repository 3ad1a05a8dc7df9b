#pragma once
// A rig's price as every screen writes it: exact, per the rig's own hash
// unit and day, with what it makes one listing day of the whole rig in a
// fiat currency beside it, "0.0001 BTC/TH/day (rig ≈ $52.02 USD/day)".
// The fiat part is an estimate for the eye; the price stays the exact text.

#include <optional>
#include <string>
#include <string_view>

#include "app/interfaces/settled_apply_text.h"
#include "app/interfaces/worker_views.h"
#include "desktop/view_models/display_amounts.h"

namespace bw {

// The rig of `rig_id` in the owner's list, or none.
const KnownRig* find_known_rig(const KnownRigList& known, std::string_view rig_id);

// The unit the rig is priced per in `currency` (else in any currency it is
// priced in), as the owner reads it ("TH"); empty when the rig reports none.
std::string rig_price_unit(const KnownRig& rig, std::string_view currency);

// "rig ≈ $52.02 USD/day": one listing day of the whole rig at `price` (per
// the rig's unit in `currency`); empty when the rig reports no unit.
std::string rig_day_value(const RatesReading& rates, const KnownRig& rig, std::string_view price,
                          std::string_view currency, std::string_view fiat_code);

// The amount that value stands for; none without a unit, a hash rate or a
// fresh rate.
std::optional<double> rig_day_amount(const RatesReading& rates, const KnownRig& rig, std::string_view price,
                                     std::string_view currency, std::string_view fiat_code);

// "0.0001 BTC/TH/day (rig ≈ $52.02 USD/day)"; for a rig not in the list
// (or one without a unit) "0.0001 BTC" alone.
std::string rig_price_text(const RatesReading& rates, const KnownRig* rig, std::string_view price,
                           std::string_view currency, std::string_view fiat_code);

// The line under a settled Apply's sentence: its price per the listing's
// unit with the rig's value per day, "Listed at 0.0001 BTC/TH/day (rig ≈
// $52.02 USD/day)"; the value is left out without a fresh rate or a rig of
// that unit, and the line is empty when the Apply named no unit.
std::string settled_price_line(const SettledApply& applied, const RatesReading& rates, const KnownRigList& known,
                               std::string_view fiat_code);

// "0.0001 → 0.000102 BTC/TH/day (rig ≈ $53.06 USD/day)": the value is the
// new price's. Without a unit "0.0001 BTC → 0.000102 BTC".
std::string rig_price_change_text(const RatesReading& rates, const KnownRig* rig, std::string_view from,
                                  std::string_view to, std::string_view currency, std::string_view fiat_code);

}  // namespace bw
