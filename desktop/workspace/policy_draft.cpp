/*
 * Turns the text of the pricing policy form into a SavePolicy command, or into one sentence about
 * the first field that breaks its rule. The save handler calls find_policy_field_fault first and
 * goes on to build_policy_draft only when no fault comes back. Both read the same PolicyModel
 * through the same helpers, decimal_field and parse_whole_number, so a number's text reads alike
 * in both. The draft pass tests fewer ranges, and its refusal says only that something failed, not
 * which field. Nothing here writes to the model or keeps state between calls.
 */
#include "desktop/workspace/policy_draft.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/util/rig_id_order.h"
#include "desktop/texts/form_texts.h"
#include "desktop/workspace/pricing_handlers.h"
#include "desktop/workspace/handler_support.h"
#include "desktop/texts/rig_id_list.h"

namespace bw {
namespace {

constexpr std::uint64_t kMaxCooldownSeconds = 604'800;  // one week
// Cadence and rental hours are parsed as 64-bit values but stored as 32-bit ones; holding them to
// this limit is what makes the narrowing casts in build_policy_draft lossless.
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// The match is exact and case-sensitive: "Fast" is taken, while "fast" or an empty choice gives
// nothing, which ends the draft.
std::optional<PricingStrategy> strategy_of(const QString& text) {
  if (text == QLatin1String("Fast")) return PricingStrategy::Fast;
  if (text == QLatin1String("Balanced")) return PricingStrategy::Balanced;
  if (text == QLatin1String("Premium")) return PricingStrategy::Premium;
  return std::nullopt;
}

// Amounts stay text from here on, so no binary rounding touches them. An empty result means the
// text does not read as a decimal.
std::optional<std::string> decimal_field(const QString& text) { return check_economics_decimal(utf8_of(text)); }

// Orders two canonical decimals ("7.5", "12"): the longer integer part is
// larger, then digit by digit, the fraction padded with zeros.
int compare_decimal(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& t) {
    const auto stop = t.find('.');
    // Without a point, find gives npos and substr takes the whole text: "12" becomes "12" and "",
    // while "7.5" becomes "7" and "5".
    return std::pair{t.substr(0, stop), stop == std::string::npos ? std::string() : t.substr(stop + 1)};
  };
  auto [ai, af] = split(a);
  auto [bi, bf] = split(b);
  // Comparing lengths first works only because canonical integer parts carry no leading zeros. For
  // "7.5" and "12", one digit against two gives -1, where plain text order would put "7" after
  // "12".
  if (ai.size() != bi.size()) return ai.size() < bi.size() ? -1 : 1;
  if (const int c = ai.compare(bi); c != 0) return c < 0 ? -1 : 1;
  const std::size_t width = std::max(af.size(), bf.size());
  // Padding makes text order equal numeric order: for "2.5" and "2.25" the fractions become "50"
  // and "25", so the first is larger, and "2.5" equals "2.50".
  af.resize(width, '0');
  bf.resize(width, '0');
  const int c = af.compare(bf);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Two fields that disagree: the one to mend and why.
PolicyFieldFault refused(const char* field, std::string reason) {
  // The status is put together before the reason is moved into the result; the other way round it
  // could lose the reason's text.
  std::string status = "Pricing policy was not saved: " + reason;
  return {field, std::move(reason), std::move(status)};
}

// A field that does not read: its own sentence first, then the form's
// general rule.
PolicyFieldFault unread(const char* field, const char* label, const char* rule) {
  std::string reason = std::string(label) + " " + rule;
  std::string status = "Pricing policy was not saved: " + reason + " " + kPricingFormRefusedText;
  return {field, std::move(reason), std::move(status)};
}

// An amount too long to be stored is named as such, not as a wrong kind of
// text: the rule it breaks is its length.
PolicyFieldFault unread_amount(const QString& text, const char* field, const char* label, const char* rule) {
  // The two length checks come before the general rule, because a number of the right kind would
  // otherwise be told to be a number. The caller's rule is the fallback for every other failure,
  // such as a zero bound.
  if (decimal_too_long(utf8_of(text))) {
    return unread(field, label, "has too many digits before the point: at most 18.");
  }
  if (fraction_too_long(utf8_of(text))) {
    return unread(field, label, "has too many digits after the point: at most 12.");
  }
  return unread(field, label, rule);
}

std::optional<PolicyFieldFault> percent_fault(const QString& text, const char* field, const char* label) {
  const auto value = decimal_field(text);
  // The bound is inclusive: "100" compares equal and passes, while "100.5" has the same integer
  // part but a larger fraction, and fails. The empty value is tested first, so it is never
  // dereferenced.
  if (!value || compare_decimal(*value, "100") > 0) {
    return unread_amount(text, field, label, "must be a percentage from 0 to 100, such as 2 or 2.5.");
  }
  return std::nullopt;
}

// A whole number larger than its field holds is named by that limit, not
// by the kind of number it already is.
PolicyFieldFault unread_whole(const QString& text, std::uint64_t max, const char* field, const char* label,
                              const char* unit, const char* rule) {
  // For a cadence of 4294967296 the sentence names the limit 4294967295; a cadence of 0 is not
  // above the limit and gets the caller's rule instead.
  if (whole_number_above(utf8_of(text), max)) {
    const std::string limit = "must be at most " + std::to_string(max) + " " + unit + ".";
    // The pointer into the local string is enough here, since unread copies the text into its own
    // strings before returning.
    return unread(field, label, limit.c_str());
  }
  return unread(field, label, rule);
}

}  // namespace

// The order of these tests is the order of the result, and so of the entries within each rig. With
// nothing chosen the list is empty, which build_policy_bound_entries refuses.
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
  // std::unique drops only neighbouring duplicates, so it depends on the sort just above. A rig
  // typed twice would otherwise get two entries for the same currency.
  rig_ids.erase(std::unique(rig_ids.begin(), rig_ids.end()), rig_ids.end());
  std::vector<RigBounds> entries;
  // Two distinct rigs and three currencies give six entries, grouped by rig.
  entries.reserve(rig_ids.size() * currencies.size());
  for (const std::string& rig : rig_ids) {
    for (const PricingCurrency currency : currencies) {
      RigBounds entry{rig, currency, minimum, maximum, BoundsUnit::UsdPerListingDay};
      if (keep_saved) {
        const auto found = std::find_if(saved.begin(), saved.end(), [&](const RigBounds& s) {
          return s.rig_id == rig && s.currency == currency;
        });
        // Both bounds are replaced together, so an entry never mixes a saved minimum with the
        // form's maximum. A rig or currency new to the policy finds no match and keeps the form's
        // pair.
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
  // The limit itself is allowed: with a max of 604800, "604800" is returned and "604801" gives
  // nothing.
  if (!value || *value > max) return std::nullopt;
  return value;
}

// Checks run in a fixed order and stop at the first fault, so a form with several bad fields
// reports them one save at a time. Later checks rely on earlier ones having returned: the bounds
// and minimum hours are dereferenced without another test.
std::optional<PolicyFieldFault> find_policy_field_fault(const PolicyModel& policy) {
  const auto minimum = decimal_field(policy.policy_min_usd_day());
  // Comparing with the text "0" catches other spellings of zero as far as decimal_field brings
  // them to that one form.
  if (!minimum || *minimum == "0") {
    return unread_amount(policy.policy_min_usd_day(), "minimum usd", "Minimum USD/day",
                         "must be an amount above 0, such as 1 or 1.50.");
  }
  const auto maximum = decimal_field(policy.policy_max_usd_day());
  if (!maximum || *maximum == "0") {
    return unread_amount(policy.policy_max_usd_day(), "maximum usd", "Maximum USD/day",
                         "must be an amount above 0, such as 50 or 49.99.");
  }
  // Equal bounds pass, which allows a fixed price.
  if (compare_decimal(*minimum, *maximum) > 0) {
    // The bound the owner typed last is the one that crossed the other.
    if (policy.policy_bound_typed() == QLatin1String("maximum usd")) {
      return refused("maximum usd", "Maximum USD/day ($" + *maximum + ") is below Minimum USD/day ($" + *minimum +
                                        "): the maximum must not be below the minimum.");
    }
    // This is also the answer when neither bound was typed last.
    return refused("minimum usd", "Minimum USD/day ($" + *minimum + ") is above Maximum USD/day ($" + *maximum +
                                      "): the minimum must not be above the maximum.");
  }
  if (auto fault =
          percent_fault(policy.policy_max_change_percent(), "maximum change", "Maximum change per Apply (%)")) {
    return fault;
  }
  // With the cap off its percentage is not read, so leftover text in that field cannot block a
  // save; build_policy_draft skips it in the same way.
  if (policy.policy_daily_cap_on()) {
    if (auto fault =
            percent_fault(policy.policy_daily_movement_percent(), "daily movement", "Rolling daily movement (%)")) {
      return fault;
    }
  }
  // Zero is accepted here, unlike for the cadence below.
  if (!parse_whole_number(policy.policy_cooldown_seconds(), kMaxCooldownSeconds)) {
    return unread("cooldown", "Cooldown seconds", "must be a whole number of seconds, at most 604800 (one week).");
  }
  const auto cadence = parse_whole_number(policy.policy_cadence_seconds(), kMaxU32);
  if (!cadence || *cadence == 0) {
    return unread_whole(policy.policy_cadence_seconds(), kMaxU32, "cadence", "Auto cadence seconds", "seconds",
                        "must be a whole number of seconds above 0, such as 300.");
  }
  const auto min_hours = parse_whole_number(policy.policy_min_rental_hours(), kMaxU32);
  if (!min_hours || *min_hours < 3) {
    return unread_whole(policy.policy_min_rental_hours(), kMaxU32, "minimum rental", "Minimum rental hours", "hours",
                        "must be a whole number of hours, at least 3.");
  }
  // An empty field means no maximum, not zero.
  if (!policy.policy_max_rental_hours().isEmpty()) {
    const auto max_hours = parse_whole_number(policy.policy_max_rental_hours(), kMaxU32);
    if (!max_hours) {
      return unread_whole(policy.policy_max_rental_hours(), kMaxU32, "maximum rental", "Maximum rental hours", "hours",
                          "must be a whole number of hours, or left empty.");
    }
    if (*max_hours < *min_hours) {
      return refused("maximum rental", "Maximum rental hours (" + std::to_string(*max_hours) +
                                           ") is below Minimum rental hours (" + std::to_string(*min_hours) +
                                           "): the maximum must not be below the minimum.");
    }
  }
  return std::nullopt;
}

std::optional<SavePolicy> build_policy_draft(const PolicyModel& policy, const std::vector<RigBounds>& saved,
                                             std::uint64_t generation) {
  const auto rig_ids = collect_rig_id_list(utf8_of(policy.policy_rig_ids()));
  // The rig list must read even when the policy covers all eligible rigs, because the bound
  // entries are built from it.
  if (!rig_ids) return std::nullopt;
  const auto currencies =
      selected_currencies(policy.policy_currency_btc(), policy.policy_currency_ltc(), policy.policy_currency_eth(),
                          policy.policy_currency_doge(), policy.policy_currency_bch());
  const auto strategy = strategy_of(policy.automatic_strategy());
  if (!strategy) return std::nullopt;
  const auto cooldown = parse_whole_number(policy.policy_cooldown_seconds(), kMaxCooldownSeconds);
  if (!cooldown) return std::nullopt;
  const auto cadence = parse_whole_number(policy.policy_cadence_seconds(), kMaxU32);
  if (!cadence || *cadence == 0) return std::nullopt;
  const auto min_hours = parse_whole_number(policy.policy_min_rental_hours(), kMaxU32);
  if (!min_hours) return std::nullopt;
  std::optional<std::uint64_t> max_hours;
  if (!policy.policy_max_rental_hours().isEmpty()) {
    max_hours = parse_whole_number(policy.policy_max_rental_hours(), kMaxU32);
    if (!max_hours) return std::nullopt;
  }
  const auto minimum = decimal_field(policy.policy_min_usd_day());
  const auto maximum = decimal_field(policy.policy_max_usd_day());
  const auto step = decimal_field(policy.policy_max_change_percent());
  if (!minimum || !maximum || !step) return std::nullopt;
  std::optional<std::string> daily;
  if (policy.policy_daily_cap_on()) {
    daily = decimal_field(policy.policy_daily_movement_percent());
    if (!daily) return std::nullopt;
  }
  // Saved bounds survive only while the form marks them as differing and the owner has not edited
  // them; after an edit, the two typed values go to every rig and currency.
  const bool keep_saved = policy.policy_bounds_differ() && !policy.policy_bounds_edited();
  auto bounds = build_policy_bound_entries(*rig_ids, currencies, *minimum, *maximum, saved, keep_saved);
  if (!bounds) return std::nullopt;

  // The draft is filled only after every read has succeeded, so no half-read command can be
  // returned.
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
  // For all eligible rigs the draft's own rig list keeps its default, though its bounds still name
  // the rigs listed in the form.
  if (!policy.policy_all_eligible_rigs()) draft.rig_ids = *rig_ids;
  return draft;
}

}  // namespace bw
