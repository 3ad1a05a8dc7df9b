#pragma once
// The signed record that the owner removed old sealed segments: segments
// 1..`removed_through` are gone and their files may be missing. Records go
// in bw_journal_archive_removals (created by the first removal; a profile
// without it has removed nothing), are written once, numbered 1, 2, ... and
// each is chained to the digest of the one before. The segment records stay
// as they are, so the chain from the first segment to the live head is
// still checked from the records.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::string_view kArchiveRemovalsTable = "bw_journal_archive_removals";

struct ArchiveRemovalRecord {
  std::uint32_t number = 0;
  std::uint32_t removed_through = 0;
  // The file digest of segment `removed_through`, as its record names it.
  std::string last_removed_digest;
  // removal_record_digest of the record before (64 "0" for the first).
  std::string previous_removal_digest;
  std::uint64_t removed_bytes = 0;  // the recorded sizes of the segments this one removed
  std::uint64_t generation = 0;     // the generation the removal committed at
  std::string signature;

  friend bool operator==(const ArchiveRemovalRecord&, const ArchiveRemovalRecord&) = default;
};

// SHA-256 of the signing bytes and the signature: what the next record names.
ProfileResult<std::string> removal_record_digest(const ArchiveRemovalRecord& record);
ProfileStatus sign_archive_removal(ArchiveRemovalRecord& record, const Ed25519KeyPair& key,
                                   const InstallationVerifier& verifier);
// Its own form and signature (Corrupt for any departure).
ProfileStatus verify_archive_removal(const ArchiveRemovalRecord& record, const InstallationVerifier& verifier);

// Every removal oldest first, verified and chained, each removing more than
// the one before, never the newest segment of `segments` (the records of
// every sealed segment, oldest first) and naming the digest its segment
// record holds, at a generation after that segment's. Corrupt otherwise.
ProfileResult<std::vector<ArchiveRemovalRecord>> read_archive_removals(
    SqliteConnection& live, std::span<const ArchiveSegmentRecord> segments, const InstallationVerifier& verifier);

// The same checks against `segments` sealed segments, each looked up by
// `record_of` only where a removal names it, except the removed sizes,
// which need every removed record: what an open checks at once, leaving
// the sizes to the whole read above.
ProfileResult<std::vector<ArchiveRemovalRecord>> read_archive_removals_naming(SqliteConnection& live,
                                                                              std::uint32_t segments,
                                                                              const ArchiveRecordLookup& record_of,
                                                                              const InstallationVerifier& verifier);

// How far the removals reach: 0 when none.
std::uint32_t removed_through(std::span<const ArchiveRemovalRecord> removals);

// Inside the caller's transaction at the committing `generation`: creates
// the table when absent and inserts the record, which must be the next in
// the chain and pass the checks above (Conflict otherwise).
ProfileStatus insert_archive_removal(SqliteConnection& live, std::uint64_t generation,
                                     const ArchiveRemovalRecord& record, const InstallationVerifier& verifier);

// The record that removes segments after the last removal through
// `through`, chained to the removals so far, ready to be signed.
ProfileResult<ArchiveRemovalRecord> next_archive_removal(std::span<const ArchiveSegmentRecord> segments,
                                                         std::span<const ArchiveRemovalRecord> removals,
                                                         std::uint32_t through, std::uint64_t generation);

}  // namespace bw
