#pragma once
// Result values: every fallible operation of the core returns one of these.
// No exceptions cross a layer; the error is a small code the caller maps.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace bw {

// Marks the error side when constructing a Result: `return Err{PricingFailure::Mismatch};`
template <class E>
struct Err {
  E code;
};
template <class E>
Err(E) -> Err<E>;

struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Err<E> err) : state_(std::in_place_index<1>, err.code) {}       // NOLINT(implicit)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E> state_;
};

// An operation that yields nothing but success or a code.
template <class E>
using Status = Result<Unit, E>;

template <class E>
Status<E> Ok() {
  return Unit{};
}

}  // namespace bw
