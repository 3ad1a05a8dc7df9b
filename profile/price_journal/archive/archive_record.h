#pragma once
// The signed record of one sealed segment in the live profile, and the
// table that holds them (bw_journal_archive_segments, created by the first
// rotation; a profile without it has no segments). Records are written once
// and never changed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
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

// Whether `newer` follows `older` in the chain: the next number, `older`'s
// file digest as its previous one, and a later generation.
bool archive_records_linked(const ArchiveSegmentRecord& older, const ArchiveSegmentRecord& newer);

// The highest record number stored (0 without a record); the row itself is
// not read.
ProfileResult<std::uint32_t> newest_archive_record_number(SqliteConnection& live);

// Record `number`, verified; Corrupt when it is not stored or does not
// verify.
ProfileResult<ArchiveSegmentRecord> read_verified_archive_record(SqliteConnection& live, std::uint32_t number,
                                                                 const InstallationVerifier& verifier);

// The stored rows numbered `from` to `through`, newest first, as they are:
// nothing is verified, so the caller checks each (and its place in the
// chain) before it uses it. A row whose columns cannot be read is none under
// its number; a number without a row is simply absent.
using StoredArchiveRow = std::pair<std::uint32_t, std::optional<ArchiveSegmentRecord>>;
ProfileResult<std::vector<StoredArchiveRow>> read_stored_archive_rows(SqliteConnection& live, std::uint32_t from,
                                                                      std::uint32_t through);

// What a History page looks for in a segment's record.
enum class ArchiveRecordHolds : std::uint8_t { Anything, Executions, PricingRows };

// The number of the newest stored row below `below` and above `above`
// whose counts hold what `holds` asks; none when no row does. The counts are
// read as stored: a caller may skip the rows passed over (which hold nothing
// it shows), never use the one found before it is verified.
ProfileResult<std::optional<std::uint32_t>> find_stored_archive_row_below(SqliteConnection& live, std::uint32_t below,
                                                                          std::uint32_t above,
                                                                          ArchiveRecordHolds holds);

// Inside the caller's transaction: creates the table when absent and
// inserts the record, which must follow the newest one, itself verified.
ProfileStatus insert_archive_record(SqliteConnection& live, const ArchiveSegmentRecord& record,
                                    const InstallationVerifier& verifier);

}  // namespace bw
