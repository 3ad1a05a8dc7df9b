#pragma once
// How often the segment cache opened a segment in full, for the tests that
// show a kept opening spares a later page the file's digest and read.

#include <cstdint>

#include "profile/price_journal/archive/archive_segment_cache.h"

namespace bw {

class ArchiveSegmentCacheTestPeer {
 public:
  static std::uint64_t full_openings(const ArchiveSegmentCache& cache) { return cache.full_openings_; }
};

}  // namespace bw
