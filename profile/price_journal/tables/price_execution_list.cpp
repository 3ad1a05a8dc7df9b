/*
 * Builds and reads the shared list of rows. Both constructors leave the pointer null for an empty
 * input, and rows() turns null into one static empty vector, so its users need no null test.
 */
#include "profile/price_journal/tables/price_execution_list.h"

#include <utility>

namespace bw {

namespace {
const PriceExecutionList::Rows& no_rows() {
  static const PriceExecutionList::Rows none;
  return none;
}
}  // namespace

PriceExecutionList::PriceExecutionList(Vector list) {
  if (list.empty()) return;
  Rows rows;
  rows.reserve(list.size());
  // Each execution gets its own allocation, so a later list can reuse the pointer.
  for (OpenPriceExecution& e : list) rows.push_back(std::make_shared<const OpenPriceExecution>(std::move(e)));
  shared_ = std::make_shared<const Rows>(std::move(rows));
}

PriceExecutionList::PriceExecutionList(Rows rows) {
  if (!rows.empty()) shared_ = std::make_shared<const Rows>(std::move(rows));
}

const PriceExecutionList::Rows& PriceExecutionList::rows() const { return shared_ ? *shared_ : no_rows(); }

PriceExecutionList::Vector PriceExecutionList::copy() const {
  Vector out;
  out.reserve(size());
  for (const OpenPriceExecution& e : *this) out.push_back(e);
  return out;
}

}  // namespace bw
