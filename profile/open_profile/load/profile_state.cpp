/*
 * Holds the price executions behind a shared pointer to const, so replacing one state's list
 * leaves earlier copies of that state unchanged.
 */
#include "profile/open_profile/load/profile_state.h"

#include <utility>

#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {

const PriceExecutionList& ProfileState::executions() const {
  static const PriceExecutionList kNone;
  return executions_ ? *executions_ : kNone;
}

void ProfileState::set_executions(PriceExecutionList list) {
  executions_ = std::make_shared<const PriceExecutionList>(std::move(list));
}

}  // namespace bw
