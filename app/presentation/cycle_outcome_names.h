#pragma once
// The plain words History shows for an automatic cycle's stored detail code.

#include <string>
#include <string_view>
#include <vector>

namespace bw {

// The owner's words for a known code; any other code as humanize_code shows
// it, so a code written by a later version still reads.
std::string cycle_outcome_name(std::string_view detail_code);

// The words for a cycle whose own results settled a price for the rigs
// `settled` names (their labels, at least one): what the results say wins
// over a stored code that claims nothing was sent, as a cycle stopped
// between the members of a shared rate was closed by earlier versions.
std::string cycle_outcome_name(std::string_view detail_code, const std::vector<std::string>& settled);

}  // namespace bw
