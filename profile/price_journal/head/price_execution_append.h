#pragma once
// The change that records one phase of a provider price execution: the
// signed phase envelope, and once signed for the journal, the entry that
// announces it and the head after it. Nothing here writes: the profile
// mutation applies a complete append inside one transaction.

#include <cstdint>
#include <optional>
#include <string>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/entries/execution_phase.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/head/journal_step.h"

namespace bw {

struct PriceExecutionAppend {
  std::string key_hash;  // the execution's credential key hash, 64 lowercase hex
  std::string rig_id;
  Envelope envelope;
  std::optional<JournalEntry> entry;  // absent until signed for the journal
  std::optional<JournalHead> head;    // the head after this phase; the same
  ExecutionPhase phase = ExecutionPhase::Prepared;
};

// The journal step an append announces: its envelope's execution id and
// digest and its phase. The envelope writer's error when it cannot be written.
ProfileResult<JournalStep> journal_step_of(const PriceExecutionAppend& append);

// Adds the signed entry and next head (sign_price_journal_step) to an append
// that has neither (Conflict otherwise).
ProfileResult<PriceExecutionAppend> sign_price_journal_entry(PriceExecutionAppend append,
                                                             const JournalHead& head,
                                                             std::uint64_t new_generation,
                                                             const Ed25519KeyPair& key,
                                                             const InstallationVerifier& verifier);

// The check inside the committing transaction against the head found there
// (null when the document has none: RecoveryRequired): the append carries
// both records (Binding otherwise) and passes check_price_journal_step.
// Returns the head the document will carry.
ProfileResult<JournalHead> check_price_execution_append(const PriceExecutionAppend& append,
                                                        const JournalHead* current,
                                                        const InstallationVerifier& verifier);

}  // namespace bw
