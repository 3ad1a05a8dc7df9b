#pragma once
// The signed record of one sealed segment in the live profile, and the
// table that holds them (bw_journal_archive_segments, created by the first
// rotation; a profile without it has no segments). Records are written once
// and never changed.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/profile_error.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

inline constexpr std::uint32_t kMaxArchiveRecordNumber = 999'999;
// The bound of the stored counts and generations of the archive's records: far
// above anything a segment can hold, and below SQLite's signed range.
inline constexpr std::uint64_t kMaxArchiveStoredCount = std::uint64_t{1} << 53;

inline constexpr std::string_view kArchiveRecordsTable = "bw_journal_archive_segments";

// Signs the compact JSON of every member but the signature, in declaration
// order, under the record kind's domain tag.
ProfileStatus sign_archive_record(ArchiveSegmentRecord& record, const Ed25519KeyPair& key,
                                  const InstallationVerifier& verifier);
// Digest texts of 64 lowercase hex, a number from 1, then the signature
// (Corrupt for every departure: a record is never another installation's).
ProfileStatus verify_archive_record(const ArchiveSegmentRecord& record, const InstallationVerifier& verifier);

// Every record oldest first, verified, numbered 1, 2, ... and each chained
// to the file digest of the one before (Corrupt otherwise).
ProfileResult<std::vector<ArchiveSegmentRecord>> read_archive_records(SqliteConnection& live,
                                                                      const InstallationVerifier& verifier);

// Inside the caller's transaction: creates the table when absent and
// inserts the record, which must be the next in the chain.
ProfileStatus insert_archive_record(SqliteConnection& live, const ArchiveSegmentRecord& record,
                                    const InstallationVerifier& verifier);

}  // namespace bw
