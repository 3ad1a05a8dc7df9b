#include "desktop/workspace/policy_draft.h"

#include <algorithm>
#include <limits>

#include "desktop/texts/form_texts.h"
#include "desktop/workspace/handler_support.h"
#include "desktop/texts/rig_id_list.h"

namespace bw {
namespace {

constexpr std::uint64_t kMaxCooldownSeconds = 604'800;  // one week
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::optional<PricingStrategy> strategy_of(const QString& text) {
  if (text == QLatin1String("Fast")) return PricingStrategy::Fast;
  if (text == QLatin1String("Balanced")) return PricingStrategy::Balanced;
  if (text == QLatin1String("Premium")) return PricingStrategy::Premium;
  return std::nullopt;
}

std::optional<std::string> decimal_field(const QString& text) { return check_economics_decimal(utf8_of(text)); }

}  // namespace

std::vector<PricingCurrency> selected_currencies(bool btc, bool ltc, bool eth, bool doge, bool bch) {
  std::vector<PricingCurrency> out;
  if (btc) out.push_back(PricingCurrency::BTC);
  if (ltc) out.push_back(PricingCurrency::LTC);
  if (eth) out.push_back(PricingCurrency::ETH);
  if (doge) out.push_back(PricingCurrency::DOGE);
  if (bch) out.push_back(PricingCurrency::BCH);
  return out;
}

std::optional<std::vector<RigBounds>> build_policy_bound_entries(std::vector<std::string> rig_ids,
                                                                 const std::vector<PricingCurrency>& currencies,
                                                                 const std::string& minimum,
                                                                 const std::string& maximum,
                                                                 const std::vector<RigBounds>& saved,
                                                                 bool keep_saved) {
  if (rig_ids.empty() || currencies.empty()) return std::nullopt;
  std::sort(rig_ids.begin(), rig_ids.end(), rig_id_less);
  rig_ids.erase(std::unique(rig_ids.begin(), rig_ids.end()), rig_ids.end());
  std::vector<RigBounds> entries;
  entries.reserve(rig_ids.size() * currencies.size());
  for (const std::string& rig : rig_ids) {
    for (const PricingCurrency currency : currencies) {
      RigBounds entry{rig, currency, minimum, maximum, BoundsUnit::UsdPerListingDay};
      if (keep_saved) {
        const auto found = std::find_if(saved.begin(), saved.end(), [&](const RigBounds& s) {
          return s.rig_id == rig && s.currency == currency;
        });
        if (found != saved.end()) {
          entry.minimum = found->minimum;
          entry.maximum = found->maximum;
        }
      }
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::optional<std::uint64_t> parse_whole_number(const QString& text, std::uint64_t max) {
  const auto value = parse_decimal_identifier(utf8_of(text));
  if (!value || *value > max) return std::nullopt;
  return value;
}

std::optional<SavePolicy> build_policy_draft(const WindowModel& window, const std::vector<RigBounds>& saved,
                                             std::uint64_t generation) {
  const auto rig_ids = collect_rig_id_list(utf8_of(window.policy_rig_ids()));
  if (!rig_ids) return std::nullopt;
  const auto currencies =
      selected_currencies(window.policy_currency_btc(), window.policy_currency_ltc(), window.policy_currency_eth(),
                          window.policy_currency_doge(), window.policy_currency_bch());
  const auto strategy = strategy_of(window.automatic_strategy());
  if (!strategy) return std::nullopt;
  const auto cooldown = parse_whole_number(window.policy_cooldown_seconds(), kMaxCooldownSeconds);
  if (!cooldown) return std::nullopt;
  const auto cadence = parse_whole_number(window.policy_cadence_seconds(), kMaxU32);
  if (!cadence || *cadence == 0) return std::nullopt;
  const auto min_hours = parse_whole_number(window.policy_min_rental_hours(), kMaxU32);
  if (!min_hours) return std::nullopt;
  std::optional<std::uint64_t> max_hours;
  if (!window.policy_max_rental_hours().isEmpty()) {
    max_hours = parse_whole_number(window.policy_max_rental_hours(), kMaxU32);
    if (!max_hours) return std::nullopt;
  }
  const auto minimum = decimal_field(window.policy_min_usd_day());
  const auto maximum = decimal_field(window.policy_max_usd_day());
  const auto step = decimal_field(window.policy_max_change_percent());
  if (!minimum || !maximum || !step) return std::nullopt;
  std::optional<std::string> daily;
  if (window.policy_daily_cap_on()) {
    daily = decimal_field(window.policy_daily_movement_percent());
    if (!daily) return std::nullopt;
  }
  const bool keep_saved = window.policy_bounds_differ() && !window.policy_bounds_edited();
  auto bounds = build_policy_bound_entries(*rig_ids, currencies, *minimum, *maximum, saved, keep_saved);
  if (!bounds) return std::nullopt;

  SavePolicy draft;
  draft.controls.strategy = *strategy;
  draft.controls.cooldown_seconds = *cooldown;
  draft.controls.cadence_seconds = static_cast<std::uint32_t>(*cadence);
  draft.controls.minimum_rental_hours = static_cast<std::uint32_t>(*min_hours);
  if (max_hours) draft.controls.maximum_rental_hours = static_cast<std::uint32_t>(*max_hours);
  draft.controls.max_step_percent = *step;
  draft.controls.daily_movement_percent = daily;
  draft.bounds = std::move(*bounds);
  draft.profile_generation = generation;
  if (!window.policy_all_eligible_rigs()) draft.rig_ids = *rig_ids;
  return draft;
}

}  // namespace bw
