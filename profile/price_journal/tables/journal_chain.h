#pragma once
// The price journal's chain as far as it has been read: the tail digest,
// the last sequence and generation, and each execution's (column, envelope
// digest) pairs in journal order. A full replay starts it empty; a replay
// that continues a verified state starts it where that state ended.

#include <cstdint>
#include <map>
#include <string>

#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"

namespace bw {

struct JournalChain {
  std::string tail = std::string(kEmptyJournalTail);
  std::uint64_t last_sequence = 0;
  std::uint64_t last_generation = 0;
  std::map<std::string, PhaseDigests> phases;
};

// Appends one stored row (its sequence column and decoded entry) to the
// chain: Binding when it does not follow, Overflow past the last sequence;
// the chain is not to be used after a failure.
ProfileStatus extend_journal_chain(JournalChain& chain, std::int64_t sequence, const JournalEntry& entry,
                                   std::uint64_t store_generation);
// The same with the entry's digest (price_journal_entry_digest) already
// taken, so that many can be taken on a few threads first.
ProfileStatus extend_journal_chain(JournalChain& chain, std::int64_t sequence, const JournalEntry& entry,
                                   std::uint64_t store_generation, ProfileResult<std::string> digest);

}  // namespace bw
