/*
 * Judges the seven economics texts of the policy model against one table and turns them into the
 * record the worker takes. Each text first goes through the decimal check, and its canonical form
 * is then held to the row's bound. One function stops at the first failing row and words the
 * refusal; the other gives the whole record or nothing. Both apply the same two tests, so texts
 * that show no fault also give a record, as long as they don't change in between.
 */
#include "desktop/workspace/economics_form.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "core/economics/economic_amount.h"
#include "desktop/texts/form_texts.h"
#include "desktop/texts/qt_text.h"

namespace bw {
namespace {

enum class Bound : std::uint8_t { AtLeastZero, AboveZero, BelowOne };

struct EconomicsField {
  const char* name;
  const char* label;
  // The model's getter, called through the row, so both loops read the text as it stands at that
  // moment.
  QString (PolicyModel::*text)() const;
  Bound bound;
  // Quoted only in the refusal sentence; never a default.
  const char* example;
};

// In the worker's order; each name is the field's in the form.
constexpr std::array<EconomicsField, 7> kFields = {{
    {"economics_power_watts", "Power watts", &PolicyModel::economics_power_watts, Bound::AboveZero, "140"},
    {"economics_electricity_usd_kwh", "Electricity USD/kWh", &PolicyModel::economics_electricity_usd_kwh,
     Bound::AtLeastZero, "0.12"},
    {"economics_fixed_usd_day", "Fixed USD/day", &PolicyModel::economics_fixed_usd_day, Bound::AtLeastZero, "0"},
    {"economics_min_net_usd_day", "Minimum net USD/day", &PolicyModel::economics_min_net_usd_day,
     Bound::AtLeastZero, "0.5"},
    {"economics_fee_fraction", "Fee fraction", &PolicyModel::economics_fee_fraction, Bound::BelowOne, "0.03"},
    {"economics_min_rental_usd", "Minimum rental USD", &PolicyModel::economics_min_rental_usd, Bound::AtLeastZero,
     "0.5"},
    {"economics_provider_min_btc", "Provider minimum BTC", &PolicyModel::economics_provider_min_btc,
     Bound::AtLeastZero, "0.000001"},
}};

// The worker's own rules, so that the form refuses just what it would.
bool within(const std::string& canonical, Bound bound) {
  switch (bound) {
    case Bound::AboveZero:
      return economic_amount_is_positive(canonical);
    case Bound::BelowOne:
      return economic_amount_is_below_one(canonical);
    // Adds no test: the lower limit of 0 rests on the decimal check that ran before.
    case Bound::AtLeastZero:
      break;
  }
  return true;
}

std::string rule_of(const EconomicsField& field) {
  const std::string label = field.label;
  switch (field.bound) {
    case Bound::AboveZero:
      return label + " must be an amount above 0, such as " + field.example + ".";
    case Bound::BelowOne:
      return label + " must be a fraction of 0 or more and below 1, such as " + field.example + ".";
    case Bound::AtLeastZero:
      break;
  }
  return label + " must be an amount of 0 or more, such as " + field.example + ".";
}

}  // namespace

std::optional<PolicyFieldFault> find_economics_field_fault(const PolicyModel& policy) {
  for (const EconomicsField& field : kFields) {
    const auto canonical = check_economics_decimal(utf8_of((policy.*field.text)()));
    // The bound is tested only on a text that parsed. A "0" passes for Fixed USD/day but is
    // refused for Power watts, which must be above 0.
    if (canonical && within(*canonical, field.bound)) continue;
    // An amount too long to be stored is named as such: its length is the
    // rule it breaks.
    const std::string typed = utf8_of((policy.*field.text)());
    std::string reason = rule_of(field);
    if (decimal_too_long(typed)) {
      // Replaces the general rule; when both parts are too long, only the digits before the point
      // are named.
      reason = std::string(field.label) + " has too many digits before the point: at most 18.";
    } else if (fraction_too_long(typed)) {
      reason = std::string(field.label) + " has too many digits after the point: at most 12.";
    }
    return PolicyFieldFault{field.name, reason, "Owner economics were not saved: " + reason};
  }
  return std::nullopt;
}

std::optional<OwnerEconomicsWire> read_owner_economics(const PolicyModel& policy) {
  std::array<std::string, kFields.size()> canonical;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto checked = check_economics_decimal(utf8_of((policy.*kFields[i].text)()));
    // One failing field drops the whole record, so no partly filled one leaves here.
    if (!checked || !within(*checked, kFields[i].bound)) return std::nullopt;
    canonical[i] = std::move(*checked);
  }
  OwnerEconomicsWire wire;
  wire.revision = std::string(kOwnerEconomicsRevision);
  // The indexes are the rows of kFields. All values are strings, so reordering the table without
  // these lines would still compile and put amounts in the wrong members.
  wire.power_watts = std::move(canonical[0]);
  wire.electricity_usd_kwh = std::move(canonical[1]);
  wire.fixed_usd_day = std::move(canonical[2]);
  wire.min_net_usd_day = std::move(canonical[3]);
  wire.fee_fraction = std::move(canonical[4]);
  wire.minimum_rental_usd = std::move(canonical[5]);
  wire.provider_minimum_btc = std::move(canonical[6]);
  return wire;
}

}  // namespace bw
