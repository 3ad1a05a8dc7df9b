/*
 * Extends a journal chain by one row, testing the row against the chain's tail, sequence and
 * generation and the execution's earlier phases before any of these move on.
 */
#include "profile/price_journal/tables/journal_chain.h"

#include <limits>
#include <utility>

#include "profile/price_journal/entries/execution_phase.h"

namespace bw {

ProfileStatus extend_journal_chain(JournalChain& chain, std::int64_t sequence, const JournalEntry& entry,
                                   std::uint64_t store_generation) {
  return extend_journal_chain(chain, sequence, entry, store_generation, price_journal_entry_digest(entry));
}

ProfileStatus extend_journal_chain(JournalChain& chain, std::int64_t sequence, const JournalEntry& entry,
                                   std::uint64_t store_generation, ProfileResult<std::string> entry_digest) {
  // At the maximum, last_sequence + 1 below would wrap to 0.
  if (chain.last_sequence == std::numeric_limits<std::uint64_t>::max()) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  // Creates an empty record for a new execution id, which stays behind even if the row is then
  // refused.
  PhaseDigests& phases = chain.phases[entry.execution_id];
  bool named = false;
  for (const auto& [column, digest] : phases) named = named || column == entry.column;
  // With last_sequence 4, both the stored column and the entry must say 5. Generations may skip
  // values but must rise, up to the store's own.
  if (sequence < 0 || static_cast<std::uint64_t>(sequence) != chain.last_sequence + 1 ||
      entry.sequence != chain.last_sequence + 1 || entry.previous_digest != chain.tail ||
      entry.generation <= chain.last_generation || entry.generation > store_generation || named ||
      (phases.empty() && entry.column != execution_phase_name(ExecutionPhase::Prepared))) {
    return profile_error(ProfileErrorKind::Binding);
  }
  // Looked at only now, so a row that does not follow gives Binding first.
  if (!entry_digest.ok()) return Err{entry_digest.error()};
  phases.emplace_back(entry.column, entry.envelope_digest);
  chain.last_generation = entry.generation;
  chain.tail = std::move(entry_digest).value();
  ++chain.last_sequence;
  return Ok<ProfileError>();
}

}  // namespace bw
