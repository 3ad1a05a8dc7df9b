#include "app/worker/known_rig_record.h"

#include <optional>

namespace bw {
namespace {

std::optional<HashrateReading> reading_of(const std::optional<RigHashrate>& rate) {
  if (!rate) return std::nullopt;
  return HashrateReading{rate->hash, rate->unit, rate->nice.value_or(""), rate->zero};
}

}  // namespace

KnownRig known_rig_of(const OwnedRig& rig) {
  KnownRig out;
  out.rig_id = rig.id;
  out.name = rig.name;
  out.algorithm = rig.type;
  out.status = rig.status;
  out.prices.reserve(rig.prices.size());
  for (const OwnedRigPrice& p : rig.prices) out.prices.push_back({p.currency, p.price, p.unit});
  out.advertised = reading_of(rig.advertised);
  out.current = reading_of(rig.measured);
  out.current_window = rig.measured_window;
  out.minimum_hours = rig.minhours;
  out.maximum_hours = rig.maxhours;
  if (rig.rental) {
    const OwnerRental& r = *rig.rental;
    out.rental = KnownRigRental{r.id, r.start, r.end, r.length, r.extended, r.hours};
  }
  // Listed: the marketplace offers the rig (enabled, rented or available).
  out.listed = rig.active;
  out.enabled = rig.enabled;
  out.available = rig.available;
  out.rented = rig.rented;
  out.online = rig.online;
  out.extensions = rig.extensions;
  return out;
}

std::vector<KnownCurrency> known_currencies_of(const std::vector<CurrencyAvailability>& currencies) {
  std::vector<KnownCurrency> out;
  out.reserve(currencies.size());
  for (const CurrencyAvailability& c : currencies) out.push_back({c.name, c.marketplace_enabled, c.account_enabled});
  return out;
}

}  // namespace bw
