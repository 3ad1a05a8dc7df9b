#pragma once
// The replayed executions of one verified load. A replay that nothing has
// changed since is handed out again, and with about a thousand executions
// copying it on every load cost more than the load; so the list is one
// immutable vector shared by every holder (the kept replay, the memo, each
// loaded state). Reading is as on the vector; the few writers go through
// edit(), which copies first unless this holder is the only one.

#include <cstddef>
#include <memory>
#include <vector>

#include "profile/price_execution/open_price_execution.h"

namespace bw {

class PriceExecutionList {
 public:
  using value_type = OpenPriceExecution;
  using Vector = std::vector<OpenPriceExecution>;
  using const_iterator = Vector::const_iterator;
  using iterator = const_iterator;  // holders never write through iteration

  PriceExecutionList() = default;
  // Takes the vector as it is (no copy when given an rvalue).
  PriceExecutionList(Vector list);  // NOLINT(implicit)

  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const OpenPriceExecution& operator[](std::size_t i) const { return list()[i]; }
  const OpenPriceExecution& front() const { return list().front(); }
  const OpenPriceExecution& back() const { return list().back(); }

  // Read access wherever a vector is expected.
  const Vector& list() const;
  operator const Vector&() const { return list(); }  // NOLINT(implicit)

  // The list to change: copied first unless no other holder shares it.
  Vector& edit();
  // The list as a vector of the caller's own: moved out when no other
  // holder shares it, copied otherwise.
  Vector take() &&;
  void clear() { shared_.reset(); }

  // Whether both hold the very same vector (a shared replay, not a copy).
  bool shares_with(const PriceExecutionList& other) const {
    return shared_ != nullptr && shared_ == other.shared_;
  }

 private:
  // Every vector here was made by this class as a non-const object; the
  // const only keeps holders from changing what others share.
  std::shared_ptr<const Vector> shared_;  // null is the empty list
};

}  // namespace bw
