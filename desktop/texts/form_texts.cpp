/*
 * Turns typed text into exact decimal strings or integers without floating point, so no digit is
 * rounded. The amount functions share amount_digits, which trims, splits and checks the text and
 * returns views into it. check_economics_decimal builds the canonical text from those views, while
 * decimal_too_long and fraction_too_long use the same split and limits to tell which limit a
 * refused amount broke.
 */
#include "desktop/texts/form_texts.h"

#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace bw {

// The decoded scalars carry byte offsets, so the result is a slice of the input and is valid no
// longer than the input is.
std::optional<std::string_view> trim_white_space(std::string_view text) {
  const auto scalars = decode_utf8(text);
  if (!scalars) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = scalars->size();
  while (first < last && is_unicode_white_space((*scalars)[first].value)) ++first;
  while (last > first && is_unicode_white_space((*scalars)[last - 1].value)) --last;
  // An empty or all-white text gives an empty view, which a caller can tell from the nullopt of
  // invalid UTF-8.
  if (first == last) return std::string_view();
  const std::size_t begin = (*scalars)[first].begin;
  return text.substr(begin, (*scalars)[last - 1].end - begin);
}

std::optional<std::uint64_t> parse_decimal_identifier(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return ascii_digits_value(text);
}

namespace {

constexpr std::size_t kMaxIntegerDigits = 18;
constexpr std::size_t kMaxFractionDigits = 12;

// The integer and fraction digits of an amount as typed, leading zeros of
// the integer and trailing zeros of the fraction dropped (the fraction's
// length as typed kept: its limit counts every digit typed); nothing when
// the text is not written as an amount at all.
struct AmountDigits {
  std::string_view integer;
  std::string_view fraction;
  std::size_t typed_fraction = 0;
};
std::optional<AmountDigits> amount_digits(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (!trimmed || trimmed->empty()) return std::nullopt;
  std::string_view rest = *trimmed;
  if (rest.front() == '$') rest.remove_prefix(1);
  const std::size_t stop = rest.find('.');
  std::string_view integer = rest.substr(0, stop);
  // Without a full stop, stop + 1 would wrap to 0 and take the whole text as the fraction.
  std::string_view fraction = stop == std::string_view::npos ? std::string_view() : rest.substr(stop + 1);
  // "1.2.3" splits into "1" and "2.3", and the second stop is refused here.
  if (fraction.find('.') != std::string_view::npos) return std::nullopt;
  if (integer.empty() && fraction.empty()) return std::nullopt;
  if (!all_ascii_digits(integer) || !all_ascii_digits(fraction)) return std::nullopt;
  // Counted before the zeros go: a fraction typed as 5 and twelve zeros counts 13 and breaks the
  // limit, though one digit would hold its value.
  const std::size_t typed_fraction = fraction.size();
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  return AmountDigits{integer, fraction, typed_fraction};
}

}  // namespace

bool decimal_too_long(std::string_view text) {
  const auto digits = amount_digits(text);
  return digits && digits->integer.size() > kMaxIntegerDigits;
}

bool fraction_too_long(std::string_view text) {
  const auto digits = amount_digits(text);
  return digits && digits->typed_fraction > kMaxFractionDigits;
}

bool whole_number_above(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !all_ascii_digits(text)) return false;
  // Beyond 64 bits it is larger than any limit.
  const auto value = ascii_digits_value(text);
  return !value || *value > max;
}

std::optional<std::string> check_economics_decimal(std::string_view text) {
  const auto digits = amount_digits(text);
  if (!digits || digits->integer.size() > kMaxIntegerDigits || digits->typed_fraction > kMaxFractionDigits) {
    return std::nullopt;
  }
  const std::string_view integer = digits->integer;
  const std::string_view fraction = digits->fraction;
  // "0.00" has no digits left by now, so the zero is put back and the result is "0".
  std::string canonical = integer.empty() ? std::string("0") : std::string(integer);
  if (!fraction.empty()) {
    canonical += '.';
    canonical += fraction;
  }
  return canonical;
}

}  // namespace bw
