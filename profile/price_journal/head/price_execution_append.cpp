/*
 * Connects a phase append, which carries its envelope, to the journal's smaller step. Signing
 * reduces the append to a step, has an entry and a head signed for it and stores both back in the
 * append. The check inside the commit reduces the append again, so the step compared there comes
 * from the envelope as it stands then, not from a digest remembered at signing.
 */
#include "profile/price_journal/head/price_execution_append.h"

#include "profile/price_journal/head/journal_step.h"

namespace bw {

ProfileResult<JournalStep> journal_step_of(const PriceExecutionAppend& append) {
  BW_TRY(auto digest, price_envelope_digest(append.envelope));
  return JournalStep{append.envelope.execution_id, append.phase, std::move(digest)};
}

ProfileResult<PriceExecutionAppend> sign_price_journal_entry(PriceExecutionAppend append,
                                                             const JournalHead& head,
                                                             std::uint64_t new_generation,
                                                             const Ed25519KeyPair& key,
                                                             const InstallationVerifier& verifier) {
  // Either record alone is enough to refuse, so a half-filled append is not signed over.
  if (append.entry || append.head) return profile_conflict();
  BW_TRY(auto step, journal_step_of(append));
  BW_TRY(auto signed_step, sign_price_journal_step(head, step, new_generation, key, verifier));
  append.entry = std::move(signed_step.entry);
  append.head = std::move(signed_step.head);
  return append;
}

ProfileResult<JournalHead> check_price_execution_append(const PriceExecutionAppend& append,
                                                        const JournalHead* current,
                                                        const InstallationVerifier& verifier) {
  if (current == nullptr) return profile_error(ProfileErrorKind::RecoveryRequired);
  // Verified before the append's own records are looked at, so a current head that fails is
  // reported ahead of a missing entry.
  BW_TRY_STATUS(verify_price_journal_head(*current, verifier));
  if (!append.entry || !append.head) return profile_error(ProfileErrorKind::Binding);
  BW_TRY(auto step, journal_step_of(append));
  return check_price_journal_step(SignedJournalStep{*append.entry, *append.head}, current, step,
                                  verifier);
}

}  // namespace bw
