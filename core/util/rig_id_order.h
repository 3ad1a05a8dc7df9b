#pragma once
// The order of rig ids, decimal texts without a leading zero: a shorter id
// is the smaller number, ids of one length compare by their digits.

#include <string_view>

namespace bw {

inline bool rig_id_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace bw
