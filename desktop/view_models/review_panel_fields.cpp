#include "desktop/view_models/review_panel_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <string_view>
#include <vector>

#include "core/listing/price_units.h"
#include "core/protocol/value_formats.h"
#include "core/util/fixed_decimal.h"
#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/pricing_shown_text.h"
#include "desktop/view_models/rig_price_text.h"

namespace bw {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::string> listed_price(const KnownRig* rig, const std::string& currency) {
  if (rig == nullptr) return std::nullopt;
  const auto price = std::find_if(rig->prices.begin(), rig->prices.end(),
                                  [&](const RigPriceEntry& p) { return p.currency == currency; });
  if (price == rig->prices.end() || price->price.empty()) return std::nullopt;
  return price->price;
}

// The change from `from` to `to` in hundredths of a percent, rounded half
// away from zero, signed: "+2.00%", "-0.50%", "0.00%". None when either is
// not a canonical decimal or `from` is zero.
// The marketplace may write a price with trailing fraction zeros
// ("0.00010000"); the value is the same without them.
std::string without_trailing_zeros(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::optional<std::string> percent_change(const std::string& from, const std::string& to) {
  const auto a = parse_fixed18_decimal(without_trailing_zeros(from));
  const auto b = parse_fixed18_decimal(without_trailing_zeros(to));
  if (!a || !b || a.value() == 0) return std::nullopt;
  const Fixed18 old_price = a.value();
  const Fixed18 new_price = b.value();
  const bool up = new_price >= old_price;
  const Fixed18 difference = up ? new_price - old_price : old_price - new_price;
  // Times 10^4 the difference stays below 2^128 up to 10^33 units (10^15
  // coins): a change larger than that is shown without a percentage.
  constexpr Fixed18 kLimit = static_cast<Fixed18>(1'000'000'000'000'000'000ULL) * 1'000'000'000'000'000ULL;
  if (difference > kLimit) return std::nullopt;
  const Fixed18 hundredths = (difference * 10'000 + old_price / 2) / old_price;
  const std::string digits = u128_to_string(hundredths);
  const std::string whole = digits.size() > 2 ? digits.substr(0, digits.size() - 2) : "0";
  const std::string fraction = std::string(digits.size() < 2 ? 2 - digits.size() : 0, '0') +
                               (digits.size() > 2 ? digits.substr(digits.size() - 2) : digits);
  const std::string sign = hundredths == 0 ? "" : (up ? "+" : "-");
  return sign + whole + "." + fraction + "%";
}

const SavedBoundEntry* rig_bounds(const SavedPolicyState* policy, const std::string& rig_id) {
  if (policy == nullptr) return nullptr;
  for (const SavedBoundEntry& b : policy->bounds) {
    if (b.rig_id == rig_id && b.minimum && b.maximum) return &b;
  }
  return nullptr;
}

// "bounds $1–$50 USD/listing day" for the rig, or empty when the policy
// keeps none for it.
std::string rig_bounds_text(const SavedBoundEntry* bounds) {
  if (bounds == nullptr) return {};
  return "bounds $" + *bounds->minimum + "\u2013$" + *bounds->maximum + " USD/listing day";
}

std::optional<double> dollars(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The bound a price lies beyond, at the display rates: for a held listing
// ", above your $1.56 maximum" or ", below your $1 minimum"; for a priced
// Review, whose candidate the per-change limit keeps short of the bound,
// ", a step toward your $1.56 maximum". Empty inside the bounds, or within
// the half cent the shown value is rounded to.
std::string bound_beyond(const SavedBoundEntry* bounds, std::optional<double> usd_day, bool priced) {
  if (bounds == nullptr || !usd_day) return {};
  constexpr double kShownPrecision = 0.005;
  const auto minimum = dollars(*bounds->minimum);
  const auto maximum = dollars(*bounds->maximum);
  if (maximum && *usd_day > *maximum + kShownPrecision) {
    return (priced ? ", a step toward your $" : ", above your $") + *bounds->maximum + " maximum";
  }
  if (minimum && *usd_day < *minimum - kShownPrecision) {
    return (priced ? ", a step toward your $" : ", below your $") + *bounds->minimum + " minimum";
  }
  return {};
}

std::string rig_list_text(const std::vector<std::string>& rig_ids) {
  std::string out = rig_ids.size() == 1 ? "rig " : "rigs ";
  for (std::size_t i = 0; i < rig_ids.size(); ++i) out += (i == 0 ? "" : ", ") + rig_ids[i];
  return out;
}

}  // namespace

std::string review_line(const LatestSignedTarget& t, const KnownRigList& known, const RatesReading& rates,
                        const SavedPolicyState* policy) {
  const KnownRig* rig = find_known_rig(known, t.rig_id);
  std::string line = rig_display_name(rig == nullptr ? std::string() : shown_rig_text(rig->name), t.rig_id) +
                     " \u00b7 ";
  // The listing the Review read, else the newest list of the rigs: the list
  // may predate a write the Review already saw.
  const std::optional<std::string> listed =
      t.listed_price && !t.listed_price->empty() ? t.listed_price : listed_price(rig, t.currency);
  const std::string unit = rig == nullptr ? std::string() : rig_price_unit(*rig, t.currency);
  const auto priced = [&](const std::string& price) {
    return unit.empty() ? price + " " + t.currency : price_per_day_text(price, t.currency, unit);
  };
  if (!t.price) {
    line += "Hold";
    if (listed) line += " (listed " + priced(*listed) + ", unchanged)";
  } else if (listed) {
    line += *listed + " \u2192 " + priced(*t.price);
    if (const auto change = percent_change(*listed, *t.price)) line += " (" + *change + ")";
  } else {
    line += priced(*t.price) + " (listed price not read yet)";
  }
  // What the price makes a listing day of the rig, in the USD the bounds
  // are kept in, beside the bounds themselves. A price beyond a bound says
  // which: the service's answer names none.
  const std::optional<std::string> shown_price = t.price ? t.price : listed;
  if (rig != nullptr && shown_price && !unit.empty()) {
    const SavedBoundEntry* bounds = rig_bounds(policy, t.rig_id);
    line += " \u00b7 " + rig_day_value(rates, *rig, *shown_price, t.currency, "USD");
    line += bound_beyond(bounds, rig_day_amount(rates, *rig, *shown_price, t.currency, "USD"), t.price.has_value());
    if (const std::string text = rig_bounds_text(bounds); !text.empty()) line += " (" + text + ")";
  }
  line += " \u00b7 expires " + shown_local_datetime(t.expires_at);
  if (!trimmed(t.note).empty()) line += " \u00b7 " + t.note;
  return line;
}

void build_review_panel_fields(PricingModel& pricing, const PricingControlsState& state, const KnownRigList& known,
                               const RatesReading& rates) {
  const auto& latest = state.latest_signed_target;
  const SavedPolicyState* policy = state.policy ? &*state.policy : nullptr;
  pricing.set_latest_signed_target_line(latest ? text_of(review_line(*latest, known, rates, policy)) : QString());

  const std::vector<std::string> rigs = state.policy ? state.policy->scope_rig_ids : std::vector<std::string>{};
  const bool refresh = state.review_authority_missing && !rigs.empty();
  pricing.set_review_refresh_text(
      refresh ? text_of("Refresh " + rig_list_text(rigs) + ": signed listing, provider proof and controller")
              : QString());
  // Review disabled says why, for the rigs it would review.
  std::string unavailable;
  if (!state.readiness_flag_4 && !rigs.empty() && !trimmed(state.policy_notice).empty()) {
    unavailable = "Review is unavailable for " + rig_list_text(rigs) + ": " + state.policy_notice;
  }
  pricing.set_review_unavailable_text(text_of(unavailable));
}

}  // namespace bw
