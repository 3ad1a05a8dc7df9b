#include "profile/price_journal/head/price_execution_append.h"

#include "profile/price_journal/head/journal_step.h"

namespace bw {

ProfileResult<JournalStep> journal_step_of(const PriceExecutionAppend& append) {
  auto digest = price_envelope_digest(append.envelope);
  if (!digest) return Err{digest.error()};
  return JournalStep{append.envelope.execution_id, append.phase, std::move(*digest)};
}

ProfileResult<PriceExecutionAppend> sign_price_journal_entry(PriceExecutionAppend append,
                                                             const JournalHead& head,
                                                             std::uint64_t new_generation,
                                                             const Ed25519KeyPair& key,
                                                             const InstallationVerifier& verifier) {
  if (append.entry || append.head) return profile_error(ProfileErrorKind::Conflict);
  auto step = journal_step_of(append);
  if (!step) return Err{step.error()};
  auto signed_step = sign_price_journal_step(head, *step, new_generation, key, verifier);
  if (!signed_step) return Err{signed_step.error()};
  append.entry = std::move(signed_step->entry);
  append.head = std::move(signed_step->head);
  return append;
}

ProfileResult<JournalHead> check_price_execution_append(const PriceExecutionAppend& append,
                                                        const JournalHead* current,
                                                        const InstallationVerifier& verifier) {
  if (current == nullptr) return profile_error(ProfileErrorKind::RecoveryRequired);
  if (auto head = verify_price_journal_head(*current, verifier); !head) return Err{head.error()};
  if (!append.entry || !append.head) return profile_error(ProfileErrorKind::Binding);
  auto step = journal_step_of(append);
  if (!step) return Err{step.error()};
  return check_price_journal_step(SignedJournalStep{*append.entry, *append.head}, current, *step,
                                  verifier);
}

}  // namespace bw
