#pragma once
// A statement text built at compile time from fixed lists of names. The
// builder runs once during compilation; what the program holds is a
// constant, so no value read at run time can ever become part of the SQL.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace bw {

// A text while it is built: characters in a fixed-capacity array, not a
// std::string, which clang 14 cannot evaluate at compile time with
// libstdc++ 12 (its short-string union). A text past the capacity stops the
// compilation (the call to `too_long` is no constant expression).
class SqlText {
 public:
  static constexpr std::size_t kCapacity = 1024;

  constexpr SqlText() = default;
  constexpr explicit SqlText(std::string_view text) { *this += text; }

  constexpr SqlText& operator+=(std::string_view text) {
    if (text.size() > kCapacity - size_) too_long();
    for (const char c : text) chars_[size_++] = c;
    return *this;
  }
  constexpr SqlText& operator+=(char c) { return *this += std::string_view(&c, 1); }
  constexpr SqlText& operator+=(const SqlText& text) { return *this += text.view(); }

  friend constexpr SqlText operator+(SqlText left, std::string_view right) { return left += right; }
  friend constexpr SqlText operator+(SqlText left, const SqlText& right) { return left += right; }
  friend constexpr SqlText operator+(std::string_view left, const SqlText& right) {
    SqlText out(left);
    return out += right;
  }

  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr std::string_view view() const { return {chars_.data(), size_}; }

 private:
  [[noreturn]] static void too_long() { std::abort(); }

  std::array<char, kCapacity> chars_{};
  std::size_t size_ = 0;
};

// `Make` returns the statement's text; it must be a constant expression.
// The program keeps only its characters, in an array of their own size.
template <SqlText (*Make)()>
struct FixedSql {
  static constexpr std::size_t kSize = Make().size();
  static constexpr std::array<char, kSize> kChars = [] {
    std::array<char, kSize> chars{};
    const SqlText text = Make();
    std::copy(text.view().begin(), text.view().end(), chars.begin());
    return chars;
  }();
  static constexpr std::string_view kText{kChars.data(), kSize};
};

template <SqlText (*Make)()>
inline constexpr std::string_view fixed_sql = FixedSql<Make>::kText;

// "?n": the numbered parameter `number`.
constexpr SqlText sql_parameter(std::size_t number) {
  std::array<char, 20> digits{};
  std::size_t count = 0;
  for (std::size_t n = number; n > 0; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
  SqlText out("?");
  while (count > 0) out += digits[--count];
  return out;
}

// "?1,?2,...,?n": the parameters of an INSERT of `count` values.
constexpr SqlText numbered_parameters(std::size_t count) {
  SqlText out;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) out += ',';
    out += sql_parameter(i);
  }
  return out;
}

// The VALUES of a row's INSERT in a table's column order: a numbered
// parameter for each column set at insert, NULL for the rest. `columns` is a
// table's list (each entry has `set_at_insert`).
template <class Columns>
constexpr SqlText insert_values_of(const Columns& columns) {
  SqlText out;
  std::size_t parameter = 0;
  for (const auto& column : columns) {
    if (!out.empty()) out += ',';
    if (!column.set_at_insert) {
      out += "NULL";
      continue;
    }
    out += sql_parameter(++parameter);
  }
  return out;
}

}  // namespace bw
