/*
 * Converts prices and hash rates between units on the decimal text itself, so no floating-point
 * rounding can enter, and builds the display texts for prices and rigs. A unit name becomes a
 * power of 1000, the difference of two powers becomes a number of decimal places, and the point is
 * moved by that many. The text builders insert amounts as given and do no conversion.
 */
#include "core/listing/price_units.h"

#include <algorithm>
#include <array>

namespace bw {
namespace {

constexpr std::array<std::string_view, 7> kUnitNames = {"H", "KH", "MH", "GH", "TH", "PH", "EH"};

// Empty text counts as blank too, since all_of holds for an empty range.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

std::optional<int> hash_unit_index(std::string_view unit) {
  // The cut at '/' comes before the trimming, so "TH /day" also leaves "TH". Without a '/' the
  // whole text is kept.
  unit = unit.substr(0, unit.find('/'));
  while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  if (unit.empty() || (unit.back() != 'h' && unit.back() != 'H')) return std::nullopt;
  unit.remove_suffix(1);
  // Nothing before the final h means plain hashes, power 0.
  if (unit.empty()) return 0;
  if (unit.size() != 1) return std::nullopt;
  static constexpr std::string_view kLower = "kmgtpe";
  static constexpr std::string_view kUpper = "KMGTPE";
  std::size_t at = kLower.find(unit.front());
  if (at == std::string_view::npos) at = kUpper.find(unit.front());
  if (at == std::string_view::npos) return std::nullopt;
  // Prefixes start at power 1: in "TH/s" the T is found at 3, which gives 4.
  return static_cast<int>(at + 1);
}

std::string hash_unit_name(int index) {
  if (index < 0 || index >= static_cast<int>(kUnitNames.size())) return {};
  return std::string(kUnitNames[static_cast<std::size_t>(index)]);
}

std::string shown_hash_unit(std::string_view unit) {
  const auto index = hash_unit_index(unit);
  // An unknown unit comes back whole, with its suffix: "sol/day" stays "sol/day".
  return index ? hash_unit_name(*index) : std::string(unit);
}

std::optional<std::string> shift_decimal_point(std::string_view text, int places) {
  const std::size_t dot = text.find('.');
  std::string digits(text.substr(0, dot));
  std::size_t whole = digits.size();
  if (dot != std::string_view::npos) digits.append(text.substr(dot + 1));
  // The empty test must come first, as front() and back() need a character. A sign, an exponent or
  // a second '.' is still among the digits and fails the digit test. Limiting `places` bounds the
  // zero padding below.
  if (digits.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.' || places > 96 ||
      places < -96 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The point now stands `whole - places` digits in; pad with zeros to reach it.
  const long point = static_cast<long>(whole) - places;
  // "0.00042" moved by 3 has digits "000042" and point 1 - 3 = -2, so two zeros go in front and
  // the whole part is empty. "1.25" moved by -3 has point 4, so "125" grows to "1250".
  if (point < 0) {
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    whole = 0;
  } else {
    if (static_cast<std::size_t>(point) > digits.size()) digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
    whole = static_cast<std::size_t>(point);
  }
  // Written out character by character: GCC 12 at -O3 misreads the bounds
  // of substr and assign here (-Wstringop-overflow, -Wrestrict).
  const std::size_t split = std::min(whole, digits.size());
  // Zeros are dropped at the front of the whole part and at the end of the fraction, never across
  // the point: "100" stays "100", "0.500" becomes "0.5" and "0.000" becomes "0". This happens even
  // when `places` is 0.
  std::size_t lead = 0;
  while (lead < split && digits[lead] == '0') ++lead;
  std::size_t last = digits.size();
  while (last > split && digits[last - 1] == '0') --last;
  std::string out;
  if (lead == split) out.push_back('0');
  for (std::size_t i = lead; i < split; ++i) out.push_back(digits[i]);
  if (last > split) out.push_back('.');
  for (std::size_t i = split; i < last; ++i) out.push_back(digits[i]);
  return out;
}

std::optional<std::string> price_in_unit(std::string_view price, std::string_view from_unit,
                                         std::string_view to_unit) {
  const auto from = hash_unit_index(from_unit);
  const auto to = hash_unit_index(to_unit);
  // Both units must be known even when they are spelled alike.
  if (!from || !to) return std::nullopt;
  // Per a larger unit the same price is a larger number.
  return shift_decimal_point(price, 3 * (*from - *to));
}

std::optional<std::string> hashrate_in_unit(std::string_view value, std::string_view from_unit,
                                            std::string_view to_unit) {
  // A rate moves the other way from a price per unit.
  return price_in_unit(value, to_unit, from_unit);
}

std::string price_per_day_text(std::string_view price, std::string_view currency, std::string_view unit) {
  std::string text(price);
  text += " ";
  text += currency;
  text += "/";
  text += shown_hash_unit(unit);
  text += "/day";
  return text;
}

std::string price_change_text(std::string_view from, std::string_view to, std::string_view currency) {
  std::string text(from);
  text += " ";
  text += currency;
  text += " \u2192 ";
  text += to;
  text += " ";
  text += currency;
  return text;
}

std::string price_change_per_day_text(std::string_view from, std::string_view to, std::string_view currency,
                                      std::string_view unit) {
  // The currency and unit follow the second amount and apply to both.
  return std::string(from) + " \u2192 " + price_per_day_text(to, currency, unit);
}

std::string rig_display_name(std::string_view name, std::string_view rig_id) {
  std::string text = "Rig ";
  text += rig_id;
  // A rig named after its own id ("Rig 101") is not named twice.
  if (blank(name) || name == text) return text;
  return std::string(name) + " \u00b7 " + text;
}

}  // namespace bw
