#include "core/context/request_inputs.h"

#include "core/util/ascii.h"

namespace bw {
namespace {

bool is_digits(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace

ContextResult<std::string> parse_decimal_text(std::string text) {
  if (text.empty() || text.size() > 40) return Err{ContextFailure::Identity};
  const auto point = text.find('.');
  const std::string_view all(text);
  const std::string_view integer = all.substr(0, point);
  const bool has_point = point != std::string::npos;
  const std::string_view fraction = has_point ? all.substr(point + 1) : std::string_view();
  // A second '.' falls into the fraction and fails its digit rule.
  if (!is_digits(integer, 1, 24) || (has_point && !is_digits(fraction, 1, 12))) {
    return Err{ContextFailure::Identity};
  }
  const auto first = integer.find_first_not_of('0');
  std::string canonical(first == std::string_view::npos ? std::string_view("0")
                                                         : integer.substr(first));
  const auto last = fraction.find_last_not_of('0');
  if (last != std::string_view::npos) {
    canonical += '.';
    canonical += fraction.substr(0, last + 1);
  }
  return canonical;
}

}  // namespace bw
