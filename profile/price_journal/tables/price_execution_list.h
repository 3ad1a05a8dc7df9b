#pragma once
// The replayed executions of one verified load. A replay that nothing has
// changed since is handed out again, and with about a thousand executions
// copying it on every load cost more than the load; and a change of one
// row that copied every other row cost as much. So each row is one
// immutable execution shared by every holder (the kept replay, the memo,
// each loaded state), and the list of them is shared too: a holder's copy
// costs a pointer, a change costs the rows it changes (and a pointer per
// row for the list around them).

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {

class PriceExecutionList {
 public:
  using value_type = OpenPriceExecution;
  using Vector = std::vector<OpenPriceExecution>;
  using Row = std::shared_ptr<const OpenPriceExecution>;
  using Rows = std::vector<Row>;

  // Iterates the executions themselves (never null rows).
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = OpenPriceExecution;
    using difference_type = std::ptrdiff_t;
    using pointer = const OpenPriceExecution*;
    using reference = const OpenPriceExecution&;

    const_iterator() = default;
    explicit const_iterator(Rows::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    Rows::const_iterator at_{};
  };
  using iterator = const_iterator;  // holders never write through iteration

  PriceExecutionList() = default;
  // Takes the executions as they are (moved, not copied, from an rvalue).
  PriceExecutionList(Vector list);  // NOLINT(implicit)
  // Takes rows as they are; none may be null.
  explicit PriceExecutionList(Rows rows);

  const_iterator begin() const { return const_iterator(rows().begin()); }
  const_iterator end() const { return const_iterator(rows().end()); }
  std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
  std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }
  std::size_t size() const { return rows().size(); }
  bool empty() const { return rows().empty(); }
  const OpenPriceExecution& operator[](std::size_t i) const { return *rows()[i]; }
  const OpenPriceExecution& front() const { return *rows().front(); }
  const OpenPriceExecution& back() const { return *rows().back(); }

  // The shared rows, for a writer that builds the next list from them.
  const Rows& rows() const;
  // A vector of the caller's own: every execution copied.
  Vector copy() const;
  void clear() { shared_.reset(); }

 private:
  friend class PriceExecutionListTestPeer;
  std::shared_ptr<const Rows> shared_;  // null is the empty list
};

}  // namespace bw
