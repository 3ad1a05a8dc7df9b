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

// What BW_TRY_AS returns of its converter's answer: an `Err` as it is, and a
// plain error value (`ListingSendFailure::of(e)`) marked as the error side.
template <class E>
Err<E> as_err(Err<E> err) {
  return err;
}
template <class E>
Err<E> as_err(E code) {
  return Err<E>{std::move(code)};
}

}  // namespace bw

// Passes a failure on to the caller, whose result has the same error type;
// on success declares or assigns the value. A statement of its own:
//   BW_TRY(auto use, db.statement(kRow));
//   BW_TRY((auto [id, at]), use.columns<std::string, double>());
// A left side with a comma (a structured binding) goes in parentheses.
#define BW_TRY(lhs, ...) BW_TRY_DO_(BW_TRY_CAT_(bw_try_, __LINE__), lhs, __VA_ARGS__)
// The same for a step whose value is not kept: a Status, or a check.
#define BW_TRY_STATUS(...)                                                  \
  do {                                                                      \
    if (auto bw_try_status_ = (__VA_ARGS__); !bw_try_status_.ok()) {        \
      return ::bw::Err{bw_try_status_.error()};                             \
    }                                                                       \
  } while (false)

// The same for a failure passed on as the caller's own error type, through
// the layer's converter, which answers an `Err` (storage_error, for one) or
// the caller's error value (ListingSendFailure::of):
//   BW_TRY_AS(storage_error, auto state, load_state(db));
//   BW_TRY_STATUS_AS(storage_error, check_binding(state));
//   BW_TRY_STATUS_AS(ListingSendFailure::of, check_price_road_room(handle, start));
#define BW_TRY_AS(convert, lhs, ...) BW_TRY_AS_DO_(BW_TRY_CAT_(bw_try_, __LINE__), convert, lhs, __VA_ARGS__)
#define BW_TRY_STATUS_AS(convert, ...)                                      \
  do {                                                                      \
    if (auto bw_try_status_ = (__VA_ARGS__); !bw_try_status_.ok()) {        \
      return ::bw::as_err(convert(bw_try_status_.error()));                 \
    }                                                                       \
  } while (false)

#define BW_TRY_AS_DO_(held, convert, lhs, ...)                \
  auto held = (__VA_ARGS__);                                  \
  if (!held.ok()) return ::bw::as_err(convert(held.error())); \
  BW_TRY_UNPAREN_(lhs) = std::move(held).value()
#define BW_TRY_DO_(held, lhs, ...)                            \
  auto held = (__VA_ARGS__);                                  \
  if (!held.ok()) return ::bw::Err{held.error()};             \
  BW_TRY_UNPAREN_(lhs) = std::move(held).value()
#define BW_TRY_CAT_(a, b) BW_TRY_CAT2_(a, b)
#define BW_TRY_CAT2_(a, b) a##b
// Drops one pair of parentheses around the left side, if it has them.
#define BW_TRY_UNPAREN_(x) BW_TRY_UNPAREN2_(BW_TRY_PAREN_ x)
#define BW_TRY_PAREN_(...) BW_TRY_PAREN_ __VA_ARGS__
#define BW_TRY_UNPAREN2_(...) BW_TRY_UNPAREN3_(__VA_ARGS__)
#define BW_TRY_UNPAREN3_(...) BW_TRY_NO_##__VA_ARGS__
#define BW_TRY_NO_BW_TRY_PAREN_
