/*
 * Checks the filled phases of one execution as a chain, compares members of JSON records with
 * expected values, and names a state from the filled cells. The member tests read through
 * member_or_null, so a missing member fails the test like a wrong one. open_dispatched_state looks
 * for the latest cell and does not notice gaps, so dispatched_cells_in_order has to be asked
 * first.
 */
#include "profile/price_journal/execution/evaluation_support.h"

#include <vector>

#include "core/json/strict_json.h"

namespace bw {

// The returned pointer aims into `phases` and is good only while that object stays in place and
// unmoved.
ProfileResult<const Envelope*> check_phase_chain(const DecodedPhases& phases,
                                                 std::string_view execution_id,
                                                 PhaseDigests* digests) {
  std::vector<PhaseEnvelope> cells;
  cells.push_back({ExecutionPhase::Prepared, &phases.prepared});
  const Envelope* latest = &phases.prepared;
  for (std::size_t i = 0; i < phases.later.size(); ++i) {
    // Empty cells are skipped, so an envelope is chained to the last filled one before it, even
    // when columns between them are empty.
    if (!phases.later[i]) continue;
    if (phases.later[i]->execution_id != execution_id) {
      return profile_error(ProfileErrorKind::Binding);
    }
    cells.push_back({static_cast<ExecutionPhase>(i + 1), &*phases.later[i]});
    latest = &*phases.later[i];
  }
  if (phases.prepared.execution_id != execution_id) {
    return profile_error(ProfileErrorKind::Binding);
  }
  std::vector<std::string> taken;
  BW_TRY_STATUS(check_envelope_chain(cells, digests != nullptr ? &taken : nullptr));
  // Reached only after the chain has passed, so on failure the caller's list keeps its old
  // contents.
  if (digests != nullptr) {
    digests->clear();
    digests->reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      digests->emplace_back(std::string(execution_phase_name(cells[i].phase)), std::move(taken[i]));
    }
  }
  return latest;
}

std::optional<Json> parse_record_text(std::string_view text) { return parse_strict_json(text); }

std::optional<Json> parse_record_bytes(const JournalBytes& bytes) {
  return parse_record_text(journal_bytes_view(bytes));
}

bool member_is_text(const Json& value, std::string_view name, std::string_view text) {
  const Json& m = member_or_null(value, name);
  // The type is tested first because get_ref must not be called for a string on another JSON type.
  return m.is_string() && m.get_ref<const std::string&>() == text;
}

bool json_is_integer(const Json& value, std::uint64_t n) {
  // Unsigned values are compared first, so one above the signed range is not squeezed into int64.
  // A signed value must be non-negative before the cast, or -1 would match 18446744073709551615. A
  // float such as 1.0 matches nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == n;
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) == n;
  }
  return false;
}

bool member_is_integer(const Json& value, std::string_view name, std::uint64_t n) {
  return json_is_integer(member_or_null(value, name), n);
}

bool member_is_false(const Json& value, std::string_view name) {
  const Json& m = member_or_null(value, name);
  return m.is_boolean() && !m.get<bool>();
}

bool dispatched_cells_in_order(const DispatchedCells& cells) {
  const bool after_server_claim =
      cells.provider_claim || cells.write_outcome || cells.readback || cells.settlement || cells.terminal;
  // A readback needs the server claim but not a write outcome: server claim plus readback passes,
  // while server claim plus write outcome without a provider claim fails.
  return !(!cells.server_claim && after_server_claim) && !(cells.write_outcome && !cells.provider_claim) &&
         !(!cells.readback && (cells.settlement || cells.terminal));
}

ExecutionState open_dispatched_state(const DispatchedCells& cells, bool write_outcome_unknown) {
  // Tested from the latest cell back to the earliest, so the first hit names the state. `terminal`
  // is not looked at; a finished execution is the caller's to handle.
  if (cells.settlement) return ExecutionState::SettlementRecorded;
  if (cells.readback) return ExecutionState::ReadbackRecorded;
  if (cells.write_outcome) {
    return write_outcome_unknown ? ExecutionState::WriteOutcomeUnknown : ExecutionState::WriteOutcomeRecorded;
  }
  if (cells.provider_claim) return ExecutionState::ProviderClaimRecorded;
  if (cells.server_claim) return ExecutionState::ServerClaimRecorded;
  return ExecutionState::ClaimStarted;
}

OpenPriceExecution assemble_execution(ExecutionKind kind, std::string_view key_hash,
                                      std::string_view rig_id, DecodedPhases phases,
                                      const Envelope& latest, ExecutionState state) {
  OpenPriceExecution out;
  out.kind = kind;
  out.key_hash = std::string(key_hash);
  out.rig_id = std::string(rig_id);
  out.latest = latest;
  out.prepared = std::move(phases.prepared);
  out.later = std::move(phases.later);
  out.state = state;
  return out;
}

}  // namespace bw
