/*
 * Moves the journal forward by one entry, in two halves that must agree. sign_price_journal_step
 * takes a verified head, signs an entry that points back at it, and signs the next head over that
 * entry's digest. check_price_journal_step later takes the signed pair with the current head and
 * the intended step, and confirms that each member follows from them. A rule for how the head
 * advances therefore has to be changed in both functions.
 */
#include "profile/price_journal/head/journal_step.h"

#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/store/database/profile_generation.h"

namespace bw {
namespace {

// An execution is counted at its Prepared entry, and its other phases leave the count alone.
// Signing and checking share this helper so that their counts can't drift apart.
std::uint64_t counted_executions(const JournalHead& head, ExecutionPhase phase) {
  return head.execution_count + (phase == ExecutionPhase::Prepared ? 1 : 0);
}

// The entry against the head it follows: what both the signing and the
// commit-time check compare.
ProfileStatus check_entry_follows(const JournalEntry& entry, const JournalHead& head) {
  // The generation has to rise but may skip numbers, while the sequence goes up by exactly one.
  BW_TRY(auto head_digest, price_journal_head_digest(head));
  if (entry.sequence != head.sequence + 1 || entry.previous_digest != head.tail_digest ||
      entry.previous_head_digest != head_digest || entry.generation <= head.generation) {
    return profile_binding();
  }
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<SignedJournalStep> sign_price_journal_step(const JournalHead& head,
                                                         const JournalStep& step,
                                                         std::uint64_t new_generation,
                                                         const Ed25519KeyPair& key,
                                                         const InstallationVerifier& verifier) {
  BW_TRY_STATUS(verify_price_journal_head(head, verifier));
  if (new_generation <= head.generation || new_generation >= kGenerationLimit) return profile_binding();
  // The lifetime limits are named before anything is built: a full journal
  // is not a foreign one.
  if (head.sequence >= kMaxPriceJournalEntries) return limit_reached(LifetimeLimit::JournalEntries);
  // The test uses the count after the step. At 4,096 executions another Prepared entry would make
  // 4,097 and is refused, while a later phase of an execution already counted still passes.
  if (counted_executions(head, step.phase) > kMaxPriceExecutions) {
    return limit_reached(LifetimeLimit::PriceExecutions);
  }
  BW_TRY(auto head_digest, price_journal_head_digest(head));

  SignedJournalStep out;
  JournalEntry& entry = out.entry;
  entry.domain = std::string(record_domain::kProviderPriceJournal);
  entry.sequence = head.sequence + 1;
  entry.previous_digest = head.tail_digest;
  entry.previous_head_digest = std::move(head_digest);
  entry.execution_id = step.execution_id;
  entry.column = std::string(execution_phase_name(step.phase));
  entry.envelope_digest = step.envelope_digest;
  entry.generation = new_generation;
  // Signing has to come before the digest below, because the digest covers the signature. A tail
  // taken from the unsigned entry would not match the one the check recomputes.
  BW_TRY_STATUS(price_journal_entry_kind().sign(entry, key, verifier, verify_price_journal_entry));
  BW_TRY_STATUS(check_entry_follows(entry, head));

  BW_TRY(auto tail, price_journal_entry_digest(entry));
  JournalHead& next = out.head;
  next.domain = std::string(record_domain::kProviderPriceJournalHead);
  next.sequence = entry.sequence;
  next.execution_count = counted_executions(head, step.phase);
  next.filled_count = head.filled_count + 1;
  next.tail_digest = std::move(tail);
  next.generation = entry.generation;
  next.registration = head.registration;
  // Only a rotation moves the sealed history's tip.
  next.archive = head.archive;
  BW_TRY_STATUS(sign_price_journal_head(next, key, verifier));
  return out;
}

ProfileResult<JournalHead> check_price_journal_step(const SignedJournalStep& signed_step,
                                                    const JournalHead* current,
                                                    const JournalStep& step,
                                                    const InstallationVerifier& verifier) {
  // Without a current head there is nothing to compare the step with, so this is reported apart
  // from a mismatch.
  if (current == nullptr) return profile_error(ProfileErrorKind::RecoveryRequired);
  BW_TRY_STATUS(verify_price_journal_head(*current, verifier));
  const JournalEntry& entry = signed_step.entry;
  const JournalHead& next = signed_step.head;
  BW_TRY_STATUS(verify_price_journal_entry(entry, verifier));
  BW_TRY_STATUS(verify_price_journal_head(next, verifier));
  // Ties the pair to the head as it is now. If another step has moved the head from sequence 7 to
  // 8 since signing, an entry with sequence 8 no longer fits, because 9 is expected.
  if (entry.sequence != current->sequence + 1 || entry.previous_digest != current->tail_digest ||
      entry.generation <= current->generation) {
    return profile_binding();
  }
  auto current_digest = price_journal_head_digest(*current);
  if (!current_digest || *current_digest != entry.previous_head_digest) return profile_binding();
  // Valid signatures don't show that this is the intended step, so execution, phase and envelope
  // are compared with what the caller asked for.
  if (entry.execution_id != step.execution_id ||
      entry.column != execution_phase_name(step.phase) ||
      entry.envelope_digest != step.envelope_digest) {
    return profile_binding();
  }
  // The next head is recomputed member by member from the current head and the entry. A digest
  // that can't be formed counts as a mismatch, and a changed archive tip is refused because an
  // ordinary step must carry it over.
  auto tail = price_journal_entry_digest(entry);
  if (!tail || next.sequence != entry.sequence || next.tail_digest != *tail ||
      !same_nonce_store_binding(next.registration, current->registration) ||
      next.execution_count != counted_executions(*current, step.phase) ||
      next.filled_count != current->filled_count + 1 || next.generation != entry.generation ||
      next.archive != current->archive) {
    return profile_binding();
  }
  return next;
}

}  // namespace bw
