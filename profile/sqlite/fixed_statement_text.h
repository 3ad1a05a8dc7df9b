#pragma once
// A statement text built at compile time from fixed lists of names. The
// builder runs once during compilation; what the program holds is a
// constant, so no value read at run time can ever become part of the SQL.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace bw {

// `Make` returns the statement's text; it must be a constant expression.
template <std::string (*Make)()>
struct FixedSql {
  static constexpr std::size_t kSize = Make().size();
  static constexpr std::array<char, kSize> kChars = [] {
    std::array<char, kSize> chars{};
    const std::string text = Make();
    std::copy(text.begin(), text.end(), chars.begin());
    return chars;
  }();
  static constexpr std::string_view kText{kChars.data(), kSize};
};

template <std::string (*Make)()>
inline constexpr std::string_view fixed_sql = FixedSql<Make>::kText;

// "?n": the numbered parameter `number`.
constexpr std::string sql_parameter(std::size_t number) {
  std::string digits;
  for (std::size_t n = number; n > 0; n /= 10) digits.insert(digits.begin(), static_cast<char>('0' + n % 10));
  return "?" + digits;
}

// "?1,?2,...,?n": the parameters of an INSERT of `count` values.
constexpr std::string numbered_parameters(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) out += ',';
    out += sql_parameter(i);
  }
  return out;
}

}  // namespace bw
