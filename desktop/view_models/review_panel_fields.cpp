#include "desktop/view_models/review_panel_fields.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "core/protocol/value_formats.h"
#include "core/util/fixed_decimal.h"
#include "app/interfaces/window_texts.h"

namespace bw {
namespace {

QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::string> listed_price(const KnownRigList& known, const std::string& rig_id,
                                        const std::string& currency) {
  const auto rig = std::find_if(known.rigs.begin(), known.rigs.end(),
                                [&](const KnownRig& r) { return r.rig_id == rig_id; });
  if (rig == known.rigs.end()) return std::nullopt;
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

std::string rig_list_text(const std::vector<std::string>& rig_ids) {
  std::string out = rig_ids.size() == 1 ? "rig " : "rigs ";
  for (std::size_t i = 0; i < rig_ids.size(); ++i) out += (i == 0 ? "" : ", ") + rig_ids[i];
  return out;
}

}  // namespace

std::string review_line(const LatestSignedTarget& t, const KnownRigList& known) {
  std::string line = "Rig " + t.rig_id + " \u00b7 ";
  // The listing the Review read, else the newest list of the rigs: the list
  // may predate a write the Review already saw.
  const std::optional<std::string> listed =
      t.listed_price && !t.listed_price->empty() ? t.listed_price : listed_price(known, t.rig_id, t.currency);
  if (!t.price) {
    line += "Hold";
    if (listed) line += " (listed " + *listed + " " + t.currency + ", unchanged)";
  } else if (listed) {
    line += *listed + " \u2192 " + *t.price + " " + t.currency;
    if (const auto change = percent_change(*listed, *t.price)) line += " (" + *change + ")";
  } else {
    line += *t.price + " " + t.currency + " (listed price not read yet)";
  }
  line += " \u00b7 expires " + shown_local_datetime(t.expires_at);
  if (!trimmed(t.note).empty()) line += " \u00b7 " + t.note;
  return line;
}

void build_review_panel_fields(WindowModel& window, const PricingControlsState& state, const KnownRigList& known) {
  const auto& latest = state.latest_signed_target;
  window.set_latest_signed_target_line(latest ? text_of(review_line(*latest, known)) : QString());

  const std::vector<std::string> rigs = state.policy ? state.policy->scope_rig_ids : std::vector<std::string>{};
  const bool refresh = state.review_authority_missing && !rigs.empty();
  window.set_review_refresh_text(
      refresh ? text_of("Refresh " + rig_list_text(rigs) + ": signed listing, provider proof and controller")
              : QString());
  // Review disabled says why, for the rigs it would review.
  std::string unavailable;
  if (!state.readiness_flag_4 && !rigs.empty() && !trimmed(state.policy_notice).empty()) {
    unavailable = "Review is unavailable for " + rig_list_text(rigs) + ": " + state.policy_notice;
  }
  window.set_review_unavailable_text(text_of(unavailable));
}

}  // namespace bw
