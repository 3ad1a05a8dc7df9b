#pragma once
// Appending one phase to the provider price journal: the signed entry that
// announces it and the signed head after it, built before the commit and
// checked again against the head read inside the committing transaction.
// Both work on what the journal records of a phase (execution id, phase,
// envelope digest), so that the envelope itself stays with its own code.

#include <cstdint>
#include <string>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/entries/execution_phase.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"

namespace bw {

// What the journal records of one written phase.
struct JournalStep {
  std::string execution_id;     // the envelope's
  ExecutionPhase phase = ExecutionPhase::Prepared;
  std::string envelope_digest;  // price_envelope_digest of the envelope
};

struct SignedJournalStep {
  JournalEntry entry;
  JournalHead head;  // the head after the entry
};

// The entry after `head` and the head after it, at `new_generation`
// (strictly above the head's and below 2^53, else Binding), both signed and
// verified with `verifier`. A journal already at 36,864 entries, or at 4,096
// executions for a `prepared` phase, refuses with LimitReached naming the
// limit. A current head that does not verify gives its error first.
ProfileResult<SignedJournalStep> sign_price_journal_step(const JournalHead& head,
                                                         const JournalStep& step,
                                                         std::uint64_t new_generation,
                                                         const Ed25519KeyPair& key,
                                                         const InstallationVerifier& verifier);

// The check inside the commit: without a current head RecoveryRequired; the
// current head, the entry and the new head verify; the entry follows the
// current head (sequence, tail, head digest) and announces `step`; the new
// head counts it, names it as its tail, keeps the registration and carries
// the entry's generation. Any failed comparison is Binding. Returns the new
// head.
ProfileResult<JournalHead> check_price_journal_step(const SignedJournalStep& signed_step,
                                                    const JournalHead* current,
                                                    const JournalStep& step,
                                                    const InstallationVerifier& verifier);

}  // namespace bw
