#pragma once
// The plain words History shows for an automatic cycle's stored detail code.

#include <string>
#include <string_view>

namespace bw {

// The owner's words for a known code; any other code as humanize_code shows
// it, so a code written by a later version still reads.
std::string cycle_outcome_name(std::string_view detail_code);

}  // namespace bw
