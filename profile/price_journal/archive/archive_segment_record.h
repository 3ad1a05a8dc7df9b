#pragma once
// The record the live profile keeps of one sealed segment.

#include <cstdint>
#include <functional>
#include <string>

#include "profile/profile_error.h"

namespace bw {

// What the live profile records of one sealed segment, signed with the
// installation key: its number, the SHA-256 of its file, the digest of the
// journal head it sealed, the previous segment's file digest (64 "0" for
// the first), the digest of the empty head the live journal started again
// with, what it holds and the generation the rotation committed at.
struct ArchiveSegmentRecord {
  std::uint32_t number = 0;
  std::string segment_digest;
  std::string sealed_head_digest;
  std::string live_head_digest;
  std::string previous_segment_digest;
  std::uint64_t execution_count = 0;
  std::uint64_t journal_entry_count = 0;
  std::uint64_t pricing_row_count = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t generation = 0;
  std::string signature;

  friend bool operator==(const ArchiveSegmentRecord&, const ArchiveSegmentRecord&) = default;
};

// Record `number`, verified, as the reads that need a few records of the
// chain take them one at a time.
using ArchiveRecordLookup = std::function<ProfileResult<ArchiveSegmentRecord>(std::uint32_t number)>;

}  // namespace bw
