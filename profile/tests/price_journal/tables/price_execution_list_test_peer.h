#pragma once
// What the tests ask of a price execution list beyond its rows: whether two
// lists share one replay, or one row, instead of holding copies.

#include <cstddef>

#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {

class PriceExecutionListTestPeer {
 public:
  // Whether both hold the very same list (a shared replay, not a copy).
  static bool shares_with(const PriceExecutionList& list, const PriceExecutionList& other) {
    return list.shared_ != nullptr && list.shared_ == other.shared_;
  }
  // Whether row i of both is the very same execution.
  static bool shares_row_with(const PriceExecutionList& list, const PriceExecutionList& other, std::size_t i) {
    return i < list.size() && i < other.size() && list.rows()[i] == other.rows()[i];
  }
};

}  // namespace bw
