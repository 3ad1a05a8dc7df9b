/*
 * Chains a list of entries anew by signing an empty head and replaying each entry through
 * sign_price_journal_step, feeding the head from one step into the next. A failing step ends the
 * run with its error, and no partial chain is returned.
 */
#include "profile/price_journal/head/journal_rechain.h"

#include "profile/price_journal/entries/execution_phase.h"
#include "profile/price_journal/head/journal_step.h"

namespace bw {

ProfileResult<RechainedJournal> rechain_journal_entries(std::span<const JournalEntry> entries,
                                                        const NonceStoreBinding& registration,
                                                        std::optional<ArchiveTip> archive,
                                                        std::uint64_t empty_generation, const Ed25519KeyPair& key,
                                                        const InstallationVerifier& verifier) {
  // make_genesis_journal_head signs the head at one above the generation it
  // is given.
  const std::uint64_t start = entries.empty() ? empty_generation : entries.front().generation - 1;
  // Guards the start - 1 below against wrapping. For a first entry at generation 7, start is 6,
  // the genesis call gets 5 and signs at 6, and the first step then rises to 7.
  if (start == 0) return profile_error(ProfileErrorKind::Binding);
  BW_TRY(auto head, make_genesis_journal_head(start - 1, registration, key, verifier, std::move(archive)));
  RechainedJournal out;
  out.head = std::move(head);
  out.entries.reserve(entries.size());
  for (const JournalEntry& old : entries) {
    BW_TRY(auto phase, parse_execution_phase(old.column));
    // The step demands a generation above that of out.head, so entries that are out of order or
    // share a generation end in Binding here.
    BW_TRY(auto step, sign_price_journal_step(out.head, JournalStep{old.execution_id, phase, old.envelope_digest},
                                              old.generation, key, verifier));
    out.entries.push_back(std::move(step.entry));
    out.head = std::move(step.head);
  }
  return out;
}

}  // namespace bw
