#pragma once
// The two records of the owner's USD economics as they travel: the
// owner's document and the service's effective settings, member texts
// exactly as written (their checks are in owner_economics.h).

#include <string>

namespace bw {

// The owner's document. Members in declaration (and array) order.
struct OwnerEconomicsWire {
  std::string revision;  // "owner-usd-economics-v1"
  std::string power_watts;
  std::string electricity_usd_kwh;
  std::string fixed_usd_day;
  std::string min_net_usd_day;
  std::string fee_fraction;
  std::string minimum_rental_usd;
  std::string provider_minimum_btc;

  friend bool operator==(const OwnerEconomicsWire&, const OwnerEconomicsWire&) = default;
};

// The service's effective settings; only ever read.
struct EconomicSettingsWire {
  std::string revision;  // "usd-economics-v1"
  std::string power_watts;
  std::string electricity_usd_kwh;
  std::string fixed_usd_day;
  std::string min_net_usd_day;
  std::string fee_fraction;
  std::string minimum_rental_usd;
  std::string provider_minimum_btc;

  friend bool operator==(const EconomicSettingsWire&, const EconomicSettingsWire&) = default;
};

}  // namespace bw
