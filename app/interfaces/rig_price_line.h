#pragma once
// One price line of the advanced rig detail, written the same way where the
// worker builds the detail and where the window puts a later read in place.

#include <string>

#include "app/interfaces/rig_detail_records.h"

namespace bw {

// price + " " + currency + " per " + unit + " per day" (" · MRR auto price
// enabled" when set), or currency + " disabled".
std::string rig_price_line(const RigDetailPrice& entry);

}  // namespace bw
