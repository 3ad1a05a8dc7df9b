/*
 * Copy-on-write storage in which a null pointer stands for the empty list, so reads fall back to
 * one static empty vector.
 */
#include "profile/price_tables/price_execution_list.h"

#include <utility>

namespace bw {

namespace {
const PriceExecutionList::Vector& empty_list() {
  static const PriceExecutionList::Vector none;
  return none;
}
}  // namespace

PriceExecutionList::PriceExecutionList(Vector list) {
  if (!list.empty()) shared_ = std::make_shared<Vector>(std::move(list));
}

const PriceExecutionList::Vector& PriceExecutionList::list() const { return shared_ ? *shared_ : empty_list(); }

PriceExecutionList::Vector& PriceExecutionList::edit() {
  // A null list gets its own empty vector here; after a copy, the other holders keep the old one
  // unchanged.
  if (!shared_ || shared_.use_count() != 1) shared_ = std::make_shared<Vector>(list());
  // Sole holder of a vector made non-const above or by the constructor.
  return const_cast<Vector&>(*shared_);
}

PriceExecutionList::Vector PriceExecutionList::take() && {
  if (!shared_) return {};
  // Moving out of a shared vector would empty it for its other holders too.
  Vector out = shared_.use_count() == 1 ? std::move(const_cast<Vector&>(*shared_)) : *shared_;
  shared_.reset();
  return out;
}

}  // namespace bw
