#pragma once
// One way to write a rig's price and hash rate and to name a rig, for every
// screen: the unit is the rig's own (K, M, G, T, P or E hashes), prices from
// elsewhere are converted to it exactly by moving the decimal point, and a
// rig is its name with "Rig" and its id after it.

#include <optional>
#include <string>
#include <string_view>

namespace bw {

// The power of 1000 of a hash unit: "h" 0, "kh" 1 … "eh" 6, any case, read
// up to the first '/' ("th/day", "TH/s").
std::optional<int> hash_unit_index(std::string_view unit);

// "TH" for 4; empty outside 0..6.
std::string hash_unit_name(int index);

// The unit as the owner reads it: "th" → "TH"; an unknown unit as given.
std::string shown_hash_unit(std::string_view unit);

// `text`, a plain decimal, with its point moved `places` digits to the left
// (to the right when negative), exactly: "0.00042" and 3 give "0.00000042".
// Nothing for a text that is not a plain decimal.
std::optional<std::string> shift_decimal_point(std::string_view text, int places);

// A price per `from_unit` per day written per `to_unit` per day, exactly:
// 0.41 per PH is 0.00041 per TH. Nothing when a unit or the price is unknown.
std::optional<std::string> price_in_unit(std::string_view price, std::string_view from_unit,
                                         std::string_view to_unit);

// A hash rate in `from_unit` written in `to_unit`: 1.25 PH is 1250 TH.
std::optional<std::string> hashrate_in_unit(std::string_view value, std::string_view from_unit,
                                            std::string_view to_unit);

// "0.0001 BTC/TH/day".
std::string price_per_day_text(std::string_view price, std::string_view currency, std::string_view unit);

// "0.0001 BTC → 0.000102 BTC": a change of price where no unit is known.
std::string price_change_text(std::string_view from, std::string_view to, std::string_view currency);

// "0.0001 → 0.000102 BTC/TH/day": a change of price per a known unit.
std::string price_change_per_day_text(std::string_view from, std::string_view to, std::string_view currency,
                                      std::string_view unit);

// "Demo rig two · Rig 102"; "Rig 102" for a rig without a name or named
// "Rig 102".
std::string rig_display_name(std::string_view name, std::string_view rig_id);

}  // namespace bw
