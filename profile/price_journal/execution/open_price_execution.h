#pragma once
// What one row of the provider price executions table means: its decoded
// phase envelopes, the authority its prepared phase carries, and the state
// the filled phases put it in. Nothing is repaired or skipped: a row that does
// not add up fails, and with it the whole replay.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/listing/listing_execution.h"
#include "core/price_authority/prepared_authority.h"
#include "profile/price_journal/entries/execution_phase.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/profile_error.h"

namespace bw {

enum class ExecutionState : std::uint8_t {
  PreparedOnly = 0,
  Armed = 1,
  ClaimStarted = 2,
  ServerClaimRecorded = 3,
  ProviderClaimRecorded = 4,
  WriteOutcomeRecorded = 5,
  ReadbackRecorded = 6,
  SettlementRecorded = 7,
  TerminalSettled = 8,
  TerminalAttemptedNotApplied = 9,
  TerminalObservedAfterUnknown = 10,
  TerminalNotSent = 11,
  WriteOutcomeUnknown = 12,
};

// States 8 to 11.
constexpr bool is_terminal_execution_state(ExecutionState state) {
  return state >= ExecutionState::TerminalSettled && state <= ExecutionState::TerminalNotSent;
}

enum class ExecutionKind : std::uint8_t { PriceAuthority = 0, Listing = 1 };

// One execution row, open or terminal. Copies share the decoded authority,
// which is never changed after decoding.
struct OpenPriceExecution {
  ExecutionKind kind = ExecutionKind::Listing;
  std::shared_ptr<const PreparedAuthority> price_authority;  // price-authority form only
  std::shared_ptr<const PreparedListingExecutionV2> listing;  // listing form only
  std::string key_hash;
  std::string rig_id;
  Envelope prepared;
  Envelope latest;  // the last filled phase, or `prepared`
  // armed ... terminal, indexed by phase number - 1.
  std::array<std::optional<Envelope>, kExecutionPhaseCount - 1> later;
  ExecutionState state = ExecutionState::PreparedOnly;

  const std::string& execution_id() const { return prepared.execution_id; }
  // The envelope of a phase; null when not filled (`prepared` always is).
  const Envelope* phase(ExecutionPhase p) const;
  bool is_listing() const { return kind == ExecutionKind::Listing; }
  bool is_terminal() const { return is_terminal_execution_state(state); }
};

// The stored columns of one row as the table reader found them (the reader
// has already refused a column of the wrong storage type).
struct PriceExecutionRow {
  std::string execution_id;
  std::string key_hash;
  std::string rig_id;
  std::string prepared;
  std::array<std::optional<std::string>, kExecutionPhaseCount - 1> later;  // armed ... terminal
};

// 1 to 128 characters of A-Z a-z 0-9 - . / : @ _.
bool is_valid_opaque_id(std::string_view text);

// An absent cell stays absent; present bytes are read and verified.
ProfileResult<std::optional<Envelope>> decode_phase_envelope(
    const std::optional<std::string>& cell, const InstallationVerifier& verifier);

// JSON null when absent, else the text as a JSON string.
Json optional_text_value(const std::optional<std::string>& text);
// "rejected" when set, "authentication" otherwise.
Json attempt_outcome_kind_value(bool rejected);

// (column name, envelope digest) of each filled phase, `prepared` first.
using PhaseDigests = std::vector<std::pair<std::string, std::string>>;

// The whole evaluation of one row: Corrupt for a key hash that is not 64
// lowercase hex characters or a rig id that is no opaque id (before any
// envelope is decoded); the envelope reader's kind for a cell it refuses;
// Binding for every inconsistency of the chain, the payloads, the signed
// records they carry and the phase combination. With `digests`, a row that
// decodes leaves there its phase digests (those execution_phase_digests_of
// gives), as the chain check took them.
ProfileResult<OpenPriceExecution> decode_price_execution_row(const PriceExecutionRow& row,
                                                             const InstallationVerifier& verifier,
                                                             PhaseDigests* digests = nullptr);

// The nine decoded phases of a row, `prepared` first.
struct DecodedPhases {
  Envelope prepared;
  std::array<std::optional<Envelope>, kExecutionPhaseCount - 1> later;
};

// The evaluation of the listing form (prepared payload PreparedListingV2).
ProfileResult<OpenPriceExecution> evaluate_listing_execution(std::string_view execution_id,
                                                             std::string_view key_hash,
                                                             std::string_view rig_id,
                                                             DecodedPhases phases,
                                                             const InstallationVerifier& verifier,
                                                             PhaseDigests* digests = nullptr);

// The evaluation of the price-authority form (prepared payload Prepared).
ProfileResult<OpenPriceExecution> evaluate_authority_execution(
    std::string_view execution_id, std::string_view key_hash, std::string_view rig_id,
    DecodedPhases phases, const InstallationVerifier& verifier, PhaseDigests* digests = nullptr);

// How many rows decode_price_execution_row has been asked to decode in this
// process: lets the replay memo be seen to spare the decoding (the tests and
// benchmarks read it through their peer).
class PriceExecutionRowDecodes {
  friend class VerificationCountersTestPeer;
  friend ProfileResult<OpenPriceExecution> decode_price_execution_row(const PriceExecutionRow& row,
                                                                      const InstallationVerifier& verifier,
                                                                      PhaseDigests* digests);
  static inline std::atomic<std::uint64_t> count_{0};
};

}  // namespace bw
