#pragma once
// The signed record that the owner accepted the loss of one sealed segment
// whose file was missing or damaged: History leaves it out and says so, and
// the open no longer reports it as a fault. Records go in
// bw_journal_archive_set_asides (created by the first one; a profile
// without it has set nothing aside), are written once, numbered 1, 2, ...
// and each is chained to the digest of the one before. The segment records
// stay as they are, so the chain to the live head is still checked.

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

inline constexpr std::string_view kArchiveSetAsidesTable = "bw_journal_archive_set_asides";

struct ArchiveSetAsideRecord {
  std::uint32_t number = 0;
  std::uint32_t segment = 0;
  // The file digest the segment's record names: what was given up.
  std::string segment_digest;
  // set_aside_record_digest of the record before (64 "0" for the first).
  std::string previous_set_aside_digest;
  std::uint64_t generation = 0;  // the generation it committed at
  std::string signature;

  friend bool operator==(const ArchiveSetAsideRecord&, const ArchiveSetAsideRecord&) = default;
};

ProfileResult<std::string> set_aside_record_digest(const ArchiveSetAsideRecord& record);
ProfileStatus sign_archive_set_aside(ArchiveSetAsideRecord& record, const Ed25519KeyPair& key,
                                     const InstallationVerifier& verifier);

// Every record oldest first, verified and chained, each naming a distinct
// segment of `segments` (all records, oldest first) by its file digest, at a
// generation after that segment's. Corrupt otherwise.
ProfileResult<std::vector<ArchiveSetAsideRecord>> read_archive_set_asides(
    SqliteConnection& live, std::span<const ArchiveSegmentRecord> segments, const InstallationVerifier& verifier);

// The same against `segments` sealed segments, each looked up by
// `record_of` where a record names it.
ProfileResult<std::vector<ArchiveSetAsideRecord>> read_archive_set_asides_naming(SqliteConnection& live,
                                                                                 std::uint32_t segments,
                                                                                 const ArchiveRecordLookup& record_of,
                                                                                 const InstallationVerifier& verifier);

// The record that sets `segment` aside next, ready to be signed; Conflict
// when there is no such segment or it is already set aside.
ProfileResult<ArchiveSetAsideRecord> next_archive_set_aside(std::span<const ArchiveSegmentRecord> segments,
                                                            std::span<const ArchiveSetAsideRecord> set_asides,
                                                            std::uint32_t segment, std::uint64_t generation);

// Inside the caller's transaction at the committing `generation`: creates
// the table when absent and inserts the record, which must be the next in
// the chain (Conflict otherwise).
ProfileStatus insert_archive_set_aside(SqliteConnection& live, std::uint64_t generation,
                                       const ArchiveSetAsideRecord& record, const InstallationVerifier& verifier);

}  // namespace bw
