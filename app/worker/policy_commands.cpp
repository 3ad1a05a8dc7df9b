#include "app/worker/policy_commands.h"

#include <optional>
#include <variant>

#include "profile/documents.h"

namespace bw {

bool is_policy_command(const PricingControlCommand& command) {
  return std::holds_alternative<SavePolicy>(command) || std::holds_alternative<SaveEconomics>(command);
}

std::vector<std::string> controller_rig_ids(const AccountState& account) {
  std::vector<std::string> ids;
  ids.reserve(account.live_controllers.size());
  for (const auto& entry : account.live_controllers) ids.push_back(entry.first);
  return ids;
}

PricingPolicyInput policy_input_of(const SavePolicy& command) {
  const AutomationControls& controls = command.controls;
  PricingPolicyInput input;
  input.cooldown_seconds = controls.cooldown_seconds;
  // No cap is no canonical decimal: the controller refuses it.
  input.max_step_percent = controls.max_step_percent.value_or(std::string());
  input.daily_movement_percent = controls.daily_movement_percent;
  input.cadence_seconds = controls.cadence_seconds;
  input.minimum_rental_hours = controls.minimum_rental_hours;
  input.maximum_rental_hours = controls.maximum_rental_hours;
  input.strategy = static_cast<std::uint8_t>(controls.strategy);
  input.generation = command.profile_generation;
  input.rig_ids = command.rig_ids;
  input.bounds.reserve(command.bounds.size());
  for (const RigBounds& bound : command.bounds) {
    PolicyBoundInput one;
    one.rig_id = bound.rig_id;
    one.minimum_usd_day = bound.minimum;
    one.maximum_usd_day = bound.maximum;
    one.enabled = bound.bounds_unit.has_value();
    one.currency = std::string(pricing_currency_text(bound.currency));
    input.bounds.push_back(std::move(one));
  }
  return input;
}

OwnerEconomicsInput economics_input_of(const SaveEconomics& command) {
  const OwnerEconomicsWire& e = command.economics;
  return OwnerEconomicsInput{e.power_watts,    e.electricity_usd_kwh, e.fixed_usd_day,       e.min_net_usd_day,
                             e.fee_fraction,   e.minimum_rental_usd,  e.provider_minimum_btc};
}

StorageStatus run_policy_command(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                 const Clock& clock, const PricingControlCommand& command,
                                 const std::vector<std::string>& lease_rig_ids) {
  const auto now = clock.unix_seconds();
  if (!now || *now == 0) return storage_error(StorageErrorKind::InvalidRequest);
  StorageStatus status = Ok<StorageError>();
  if (const auto* policy = std::get_if<SavePolicy>(&command)) {
    std::optional<std::vector<std::string>> eligible = policy->rig_ids;
    if (!eligible && !lease_rig_ids.empty()) eligible = lease_rig_ids;
    status = save_pricing_policy(view, handle, *now, policy_input_of(*policy), eligible);
  } else if (const auto* economics = std::get_if<SaveEconomics>(&command)) {
    status = save_rig_economics(view, handle, *now, economics->rig_id, economics_input_of(*economics),
                                economics->profile_generation);
  } else {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  if (!status) return status;
  worker.pricing_view.readiness_text = view.status_text;
  return Ok<StorageError>();
}

}  // namespace bw
