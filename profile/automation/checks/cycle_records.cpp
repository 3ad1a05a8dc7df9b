/*
 * Turns loose column values into the shared automation records, without touching the database.
 * Text outcomes are parsed first, then the parts are checked and moved into the record, so a
 * caller gets either a complete record or an error. parse_result_outcome ends in
 * new_digest_reference, and a new binding goes through the same validation that is offered for
 * existing ones.
 */
#include "profile/automation/checks/cycle_records.h"

#include <utility>

#include "profile/store/schema/rig_ids.h"

namespace bw {

// History rows and cycle rows share one parser, so both accept the same texts.
ProfileResult<CycleOutcome> parse_history_outcome(std::string_view text) { return parse_cycle_outcome(text); }

bool history_agrees_with_terminal(const std::optional<CycleTerminal>& terminal, CycleOutcome outcome,
                                  std::int64_t terminal_at, std::string_view detail) {
  // The terminal is tested first because the later terms dereference it. The sign is tested before
  // the cast: -1 would become 2^64 - 1 and could equal a stored unsigned time.
  return terminal && terminal->outcome == outcome && terminal_at >= 0 &&
         static_cast<std::uint64_t>(terminal_at) == terminal->terminal_at && terminal->detail == detail;
}

ProfileResult<CycleStart> new_cycle_reference(std::string cycle_id, std::string policy_digest,
                                              std::string scope_digest, std::int64_t head_revision,
                                              std::int64_t stop_generation, std::int64_t started_at) {
  if (!is_automation_opaque_id(cycle_id) || !is_automation_digest(policy_digest) ||
      !is_automation_digest(scope_digest) || !is_automation_time(started_at)) {
    return profile_corrupt();
  }
  // Filled by position: the three texts have one type, so a swapped pair would still compile.
  return CycleStart{std::move(cycle_id), std::move(policy_digest), std::move(scope_digest),
                    head_revision,       stop_generation,          started_at};
}

ProfileResult<CycleTerminal> parse_cycle_terminal(std::string_view outcome, std::uint64_t terminal_at,
                                                  std::string detail) {
  BW_TRY(auto parsed, parse_history_outcome(outcome));
  return CycleTerminal{parsed, terminal_at, std::move(detail)};
}

ProfileResult<ResultResolution> new_digest_reference(ResultOutcome outcome, std::int64_t resolved_at,
                                                     std::string evidence_sha256) {
  if (!is_automation_digest(evidence_sha256) || !is_automation_time(resolved_at)) return profile_corrupt();
  return ResultResolution{std::move(evidence_sha256), resolved_at, outcome};
}

ProfileResult<ResultResolution> parse_result_outcome(std::string_view outcome, std::int64_t resolved_at,
                                                     std::string evidence_sha256) {
  // An unknown outcome text returns here, before the digest and the time are looked at.
  BW_TRY(auto parsed, parse_result_outcome_text(outcome));
  return new_digest_reference(parsed, resolved_at, std::move(evidence_sha256));
}

ProfileStatus validate_automation_result_ids(const AutomationResultBinding& binding) {
  if (!is_automation_opaque_id(binding.cycle_id) || !is_automation_opaque_id(binding.provider_execution_id) ||
      !is_permit_request_id(binding.permit_request_id) ||
      binding.permit_request_id == binding.provider_execution_id || !is_automation_time(binding.bound_at)) {
    return profile_corrupt();
  }
  // Called for its verdict only; the parsed number is dropped and the binding keeps the text.
  BW_TRY_STATUS(parse_rig_number(binding.rig_id));
  return Ok<ProfileError>();
}

ProfileResult<AutomationResultBinding> new_automation_result_binding(std::string cycle_id, std::string rig_id,
                                                                     std::string provider_execution_id,
                                                                     std::string permit_request_id,
                                                                     std::int64_t bound_at,
                                                                     PricingCurrency currency) {
  AutomationResultBinding binding{std::move(cycle_id),          std::move(rig_id),
                                  std::move(provider_execution_id), std::move(permit_request_id),
                                  bound_at,                     currency};
  // Checked after the parts are moved in, so the check sees exactly the record that is returned.
  BW_TRY_STATUS(validate_automation_result_ids(binding));
  return binding;
}

}  // namespace bw
