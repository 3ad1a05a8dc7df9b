#pragma once
// The last few sealed segments History opened and verified, kept so that
// the next page of a segment reads its verified executions instead of opening
// and reading the file again. A kept opening answers only for the same
// signed record and identity while its file is unchanged: the name still
// leads to the pinned file with the stamp it had when it was verified (and,
// while that stamp is too recent to prove it, the file's digest again).
// Anything else opens and verifies the segment in full, so a changed file
// is refused as it would be without the cache.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/profile_error.h"

namespace bw {

// A page crosses at most a few segments; each kept one holds its verified
// executions and one read-only connection.
inline constexpr std::size_t kKeptArchiveSegments = 3;

class ArchiveSegmentCache {
 public:
  explicit ArchiveSegmentCache(std::size_t kept = kKeptArchiveSegments) : limit_(kept == 0 ? 1 : kept) {}

  // The verified opening of `record`: a kept one that still answers for it,
  // else one opened and verified now, kept in place of the least recently
  // used. A refusal drops any kept opening of that segment. The reference
  // holds until the next call.
  ProfileResult<ArchiveSegment*> open(const BoundDirectory& folder, const ArchiveSegmentRecord& record,
                                      const IdentityBinding& identity);

  void forget() { entries_.clear(); }

  std::size_t kept() const { return entries_.size(); }

 private:
  friend class ArchiveSegmentCacheTestPeer;
  struct Entry {
    IdentityBinding identity;
    ArchiveSegment segment;
  };
  bool still_answers(const BoundDirectory& folder, Entry& entry);

  std::size_t limit_;
  std::list<Entry> entries_;         // most recently used first
  std::uint64_t full_openings_ = 0;  // each a digest and a read of the segment's file
};

}  // namespace bw
