/*
 * Turns a listing price into display text, or a fiat amount, for one day of the whole rig.
 * Everything hangs on the hash unit: it is looked up among the rig's own price entries, then
 * handed on with the price, the advertised hash rate and the rates to the shared estimate
 * functions. An empty unit means no daily value can be made, and the callers then fall back to
 * plainer text or nothing.
 */
#include "desktop/view_models/rig_price_text.h"

#include <algorithm>
#include <optional>

#include "core/listing/price_units.h"

namespace bw {
namespace {

// An entry in the right currency but without a unit is passed over, and the first entry of another
// currency that has one stands in. Rely only on the unit of the result, as its price may be in
// that other currency.
const RigPriceEntry* price_entry(const KnownRig& rig, std::string_view currency) {
  const auto same = std::find_if(rig.prices.begin(), rig.prices.end(),
                                 [&](const RigPriceEntry& p) { return p.currency == currency && !p.unit.empty(); });
  if (same != rig.prices.end()) return &*same;
  const auto any = std::find_if(rig.prices.begin(), rig.prices.end(),
                                [](const RigPriceEntry& p) { return !p.unit.empty(); });
  return any == rig.prices.end() ? nullptr : &*any;
}

}  // namespace

// The result points into `known`, so it must not outlive that list.
const KnownRig* find_known_rig(const KnownRigList& known, std::string_view rig_id) {
  const auto rig =
      std::find_if(known.rigs.begin(), known.rigs.end(), [&](const KnownRig& r) { return r.rig_id == rig_id; });
  return rig == known.rigs.end() ? nullptr : &*rig;
}

std::string rig_price_unit(const KnownRig& rig, std::string_view currency) {
  const RigPriceEntry* entry = price_entry(rig, currency);
  return entry == nullptr ? std::string() : shown_hash_unit(entry->unit);
}

namespace {

std::optional<HashRateText> advertised_rate(const KnownRig& rig) {
  if (!rig.advertised) return std::nullopt;
  return HashRateText{rig.advertised->hash, rig.advertised->unit};
}

}  // namespace

std::string rig_day_value(const RatesReading& rates, const KnownRig& rig, std::string_view price,
                          std::string_view currency, std::string_view fiat_code) {
  const std::string unit = rig_price_unit(rig, currency);
  if (unit.empty()) return {};
  // The prefix is added whatever the estimate returns, so a non-empty result does not prove that a
  // value was found.
  return "rig " + format_daily_price_estimate(rates, ListingPriceEntry{std::string(currency), std::string(price), unit},
                                              advertised_rate(rig), fiat_code);
}

// Keep the inputs equal to those of rig_day_value: review_line prints that text and checks this
// number against the policy's bounds.
std::optional<double> rig_day_amount(const RatesReading& rates, const KnownRig& rig, std::string_view price,
                                     std::string_view currency, std::string_view fiat_code) {
  const std::string unit = rig_price_unit(rig, currency);
  if (unit.empty()) return std::nullopt;
  return daily_price_value(rates, ListingPriceEntry{std::string(currency), std::string(price), unit},
                           advertised_rate(rig), fiat_code);
}

std::string settled_price_line(const SettledApply& applied, const RatesReading& rates, const KnownRigList& known,
                               std::string_view fiat_code) {
  if (applied.currency.empty() || !hash_unit_index(applied.unit)) return {};
  const std::string unit = shown_hash_unit(applied.unit);
  std::string line = "Listed at " + price_per_day_text(applied.price, applied.currency, unit);
  // rig_day_value reads the price per the rig's unit, not the Apply's: a price per PH on a rig
  // priced per TH would come out a thousand times too high.
  const KnownRig* rig = find_known_rig(known, applied.rig_id);
  // Valued only per the unit the rig itself is priced per.
  if (rig == nullptr || rig_price_unit(*rig, applied.currency) != unit) return line;
  if (!daily_price_estimate(rates, ListingPriceEntry{applied.currency, applied.price, unit}, advertised_rate(*rig),
                            fiat_code)) {
    return line;
  }
  return line + " (" + rig_day_value(rates, *rig, applied.price, applied.currency, fiat_code) + ")";
}

std::string rig_price_text(const RatesReading& rates, const KnownRig* rig, std::string_view price,
                           std::string_view currency, std::string_view fiat_code) {
  const std::string unit = rig == nullptr ? std::string() : rig_price_unit(*rig, currency);
  // A null rig also leaves here, so the dereference below needs no check.
  if (unit.empty()) return std::string(price) + " " + std::string(currency);
  return price_per_day_text(price, currency, unit) + " (" + rig_day_value(rates, *rig, price, currency, fiat_code) +
         ")";
}

std::string rig_price_change_text(const RatesReading& rates, const KnownRig* rig, std::string_view from,
                                  std::string_view to, std::string_view currency, std::string_view fiat_code) {
  const std::string unit = rig == nullptr ? std::string() : rig_price_unit(*rig, currency);
  if (unit.empty()) return price_change_text(from, to, currency);
  // The old price stays bare because the text after the arrow names the currency and unit for
  // both.
  return std::string(from) + " \u2192 " + rig_price_text(rates, rig, to, currency, fiat_code);
}

}  // namespace bw
