#pragma once
// A part of the journal chained again on its own. A rotation that carries
// open executions into the new live journal splits the old chain in two:
// the entries of the executions it seals and those of the executions it
// carries. Each part is chained again from an empty head, entry by entry,
// as the journal's own steps chain it: every entry keeps its execution,
// phase, envelope digest and generation (so the phases and their order
// stay what the executions' cells say), and gets the sequence, previous
// digest, head digest and signature of its place in the new chain. The
// head the part adds up to is what a reader replays its rows to.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"

namespace bw {

struct RechainedJournal {
  std::vector<JournalEntry> entries;  // sequence 1, 2, ...
  JournalHead head;                   // the head after the last entry
};

// `entries` in their old chain's order (generations strictly rising, from
// 2). The empty head the part starts from carries `registration` and
// `archive`, at the generation just below the first entry's; a part without
// entries is that head at `empty_generation`. Binding for entries out of
// order; the step's own refusals otherwise.
ProfileResult<RechainedJournal> rechain_journal_entries(std::span<const JournalEntry> entries,
                                                        const NonceStoreBinding& registration,
                                                        std::optional<ArchiveTip> archive,
                                                        std::uint64_t empty_generation, const Ed25519KeyPair& key,
                                                        const InstallationVerifier& verifier);

}  // namespace bw
