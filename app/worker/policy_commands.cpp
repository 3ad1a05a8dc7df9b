/*
 * Turns the owner's save commands into the pricing controller's inputs and runs the saves. Both
 * run functions refuse a clock that gives no time or 0 before anything is converted, then call the
 * controller with the command's profile generation. On success the sentence the controller left in
 * its view becomes the worker's readiness text; on failure the error is returned and the old text
 * stays.
 */
#include "app/worker/policy_commands.h"

#include <optional>


namespace bw {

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
    // The presence of a unit is what enables a bound. Its figures are copied either way, so a
    // disabled bound still reaches the controller with its numbers.
    one.enabled = bound.bounds_unit.has_value();
    one.currency = std::string(pricing_currency_text(bound.currency));
    input.bounds.push_back(std::move(one));
  }
  return input;
}

OwnerEconomicsInput economics_input_of(const SaveEconomics& command) {
  const OwnerEconomicsWire& e = command.economics;
  // Filled by position, so the order must follow the struct's members; two swapped values of one
  // type would compile unnoticed.
  return OwnerEconomicsInput{e.power_watts,    e.electricity_usd_kwh, e.fixed_usd_day,       e.min_net_usd_day,
                             e.fee_fraction,   e.minimum_rental_usd,  e.provider_minimum_btc};
}

namespace {

// The controller's sentence after a save becomes the readiness text.
StorageStatus shown(StorageStatus status, const PricingControllerView& view, ProfileWorker& worker) {
  BW_TRY_STATUS(status);
  worker.pricing_view.readiness_text = view.status_text;
  return Ok<StorageError>();
}

}  // namespace

StorageStatus run_save_policy(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                              const Clock& clock, const SavePolicy& command,
                              const std::vector<std::string>& lease_rig_ids) {
  const auto now = clock.unix_seconds();
  if (!now || *now == 0) return storage_error(StorageErrorKind::InvalidRequest);
  std::optional<std::vector<std::string>> eligible = command.rig_ids;
  // The command's own list wins, even an empty one. With no list, leases on 7 and 9 make those two
  // eligible; with no leases either, the controller gets no list at all, which differs from an
  // empty one.
  if (!eligible && !lease_rig_ids.empty()) eligible = lease_rig_ids;
  return shown(save_pricing_policy(view, handle, *now, policy_input_of(command), eligible), view, worker);
}

StorageStatus run_save_economics(PricingControllerView& view, ProfileWorker& worker, ProfileHandle& handle,
                                 const Clock& clock, const SaveEconomics& command) {
  const auto now = clock.unix_seconds();
  if (!now || *now == 0) return storage_error(StorageErrorKind::InvalidRequest);
  // The save runs while the arguments are evaluated, and the view goes in by reference, so shown()
  // reads the sentence this save left.
  return shown(save_rig_economics(view, handle, *now, command.rig_id, economics_input_of(command),
                                  command.profile_generation),
               view, worker);
}

}  // namespace bw
