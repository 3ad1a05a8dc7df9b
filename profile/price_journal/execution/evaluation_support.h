#pragma once
// Pieces both evaluations of an execution row share: the chain of its filled
// phases, and the JSON reads of the signed records that phases carry as
// bytes (a missing member counts as null).

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/json_members.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/entries/journal_json.h"

namespace bw {

// The chain of the filled phases, `prepared` first: each envelope carries
// `execution_id`, names the digest of the one before it, is not recorded
// earlier and holds a payload of its own column. Binding for any break; an
// envelope that cannot be written gives its writer's kind. The last filled
// envelope is returned; with `digests`, each filled phase's name and digest
// in phase order, as the chain took them.
ProfileResult<const Envelope*> check_phase_chain(const DecodedPhases& phases,
                                                 std::string_view execution_id,
                                                 PhaseDigests* digests = nullptr);

// One JSON value and nothing after it but white space.
std::optional<Json> parse_record_bytes(const JournalBytes& bytes);
std::optional<Json> parse_record_text(std::string_view text);

// The member, or null when absent or when `value` is no object.
using json_members::member_or_null;
// A JSON string equal to `text`.
bool member_is_text(const Json& value, std::string_view name, std::string_view text);
// A JSON integer (never a float) that is not negative and equals `n`.
bool member_is_integer(const Json& value, std::string_view name, std::uint64_t n);
bool json_is_integer(const Json& value, std::uint64_t n);
// The JSON value false.
bool member_is_false(const Json& value, std::string_view name);

// The payload of a filled phase as variant T, or null.
template <class T>
const T* phase_payload(const std::optional<Envelope>& envelope) {
  return envelope ? std::get_if<T>(&envelope->payload) : nullptr;
}

inline const std::optional<Envelope>& later_phase(const DecodedPhases& phases, ExecutionPhase p) {
  return phases.later[phase_index(p) - 1];
}

// Which cells after a dispatched claim start are filled.
struct DispatchedCells {
  bool server_claim = false;
  bool provider_claim = false;
  bool write_outcome = false;
  bool readback = false;
  bool settlement = false;
  bool terminal = false;
};

// Each cell only after the one it builds on: the provider claim and all that
// follows after the server claim, the write outcome after the provider
// claim, the settlement and the terminal after the readback.
bool dispatched_cells_in_order(const DispatchedCells& cells);

// The state of an open dispatched execution, named by its latest filled cell
// (WriteOutcomeUnknown for a write outcome that is unknown).
ExecutionState open_dispatched_state(const DispatchedCells& cells, bool write_outcome_unknown);

// The filled OpenPriceExecution of an evaluated row.
OpenPriceExecution assemble_execution(ExecutionKind kind, std::string_view key_hash,
                                      std::string_view rig_id, DecodedPhases phases,
                                      const Envelope& latest, ExecutionState state);

}  // namespace bw
