#include "profile/price_journal/archive/segment_removal_rule.h"

#include <algorithm>

namespace bw {

std::uint32_t highest_removable_segment(std::uint32_t removed_through, std::uint32_t newest,
                                        std::span<const std::uint32_t> needed) {
  if (newest == 0 || removed_through >= newest - 1) return removed_through;
  std::uint32_t limit = newest - 1;
  for (const std::uint32_t segment : needed) {
    // A needed segment already removed cannot be kept any more; it does not
    // hold back the ones after it that nothing names.
    if (segment > removed_through && segment <= limit) limit = segment - 1;
  }
  return std::max(limit, removed_through);
}

}  // namespace bw
