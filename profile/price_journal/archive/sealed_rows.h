#pragma once
// The live side of a rotation, inside the transaction of its change: the
// rows the new segment holds leave the live tables and its record joins the
// chain. The segment file is already in place and flushed.

#include <cstdint>
#include <string>
#include <vector>

#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// Every execution must be terminal and the tables must hold exactly what
// the record counts (Conflict otherwise); each finished pricing exchange
// named is removed with its anchor moved (an open or missing one is
// Conflict); the record must name both heads and the committing
// generation, and continue the chain.
//
// With `carried` (the stored forms of the carried executions' entries,
// chained again under `head`), the open executions stay: only the terminal
// ones leave, and the journal is replaced by the carried entries, whose
// head keeps the generation of its last entry.
ProfileStatus retire_sealed_rows(SqliteConnection& db, std::uint64_t generation, const JournalHead& sealed_head,
                                 const JournalHead& head, const ArchiveSegmentRecord& record,
                                 const std::vector<std::string>& archived_pricing,
                                 const InstallationVerifier& verifier,
                                 const std::vector<std::string>* carried = nullptr);

}  // namespace bw
