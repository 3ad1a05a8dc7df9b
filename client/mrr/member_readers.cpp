/*
 * Turns single members of an MRR reply into checked C++ values. Tree members and raw member texts
 * are both reduced to plain text first, then go through the same digit, decimal and id rules, so
 * either source is held to the same limits. Nothing is rounded, trimmed of spaces or clamped: a
 * value that breaks a rule is an error. The functions share no state and can be called in any
 * order.
 */
#include "client/mrr/member_readers.h"

#include <charconv>
#include <limits>

#include "client/mrr/raw_json.h"
#include "core/protocol/value_formats.h"
#include "core/json/json_values.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

constexpr auto kInvalid = MarketplaceErrorKind::InvalidResponse;

// Leading zeros are accepted here, so "007" gives 7; callers that forbid them check first. A value
// past 64 bits, such as 18446744073709551616, makes from_chars report an error and gives none.
std::optional<std::uint64_t> digits_value(std::string_view digits) {
  if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A loose first filter: "5." and ".5" pass, while a sign, a space or an exponent does not. Callers
// that need a stricter form apply their own rule to the text afterwards.
bool is_number_text(std::string_view text) {
  if (text.empty() || text.size() > 64 || text == ".") return false;
  std::size_t points = 0;
  for (char c : text) {
    if (c == '.') {
      ++points;
    } else if (!is_ascii_digit(c)) {
      return false;
    }
  }
  return points <= 1;
}

// "3.0", "3.00": the whole part of a number whose fraction is all zeros.
std::optional<std::string_view> whole_part_of_zero_fraction(std::string_view text) {
  const std::size_t point = text.find('.');
  // Both sides of the point must hold something, so ".0" and "3." give none and are not read as 0
  // or 3.
  if (point == std::string_view::npos || point == 0 || point + 1 == text.size()) return std::nullopt;
  for (char c : text.substr(point + 1)) {
    if (c != '0') return std::nullopt;
  }
  return text.substr(0, point);
}

MrrResult<std::uint32_t> u32_of_digits(std::string_view digits) {
  const std::optional<std::uint64_t> value = digits_value(digits);
  // Parsing at 64 bits first lets 4294967296 be seen as too large; a direct narrowing would turn
  // it into 0.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return mrr_fail(kInvalid);
  return static_cast<std::uint32_t>(*value);
}

// Rig ids and rental ids share the one decimal-identifier rule.
MrrResult<std::uint64_t> id_of_text(std::string_view text) {
  const std::optional<std::uint64_t> value = parse_decimal_id(text);
  if (!value) return mrr_fail(kInvalid);
  return *value;
}

// Only a leading quote marks a JSON string to decode. Any other literal is passed on as written,
// so null or true reaches the digit rules as text and fails there.
std::optional<std::string> raw_content(std::string_view raw) {
  if (!raw.empty() && raw.front() == '"') return decode_json_text(raw);
  return std::string(raw);
}

}  // namespace

bool is_u64_decimal_text(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, but so do larger numbers, which
  // is why the length cap is followed by a real parse below.
  if (text.empty() || text.size() > 20 || !all_ascii_digits(text)) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  return digits_value(text).has_value();
}

MrrResult<std::string> check_printable_text(std::string_view text, std::size_t min,
                                            std::size_t max) {
  if (text.size() < min || text.size() > max) return mrr_fail(kInvalid);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative without this cast: they would
    // count as below 0x20, and every non-ASCII text would be refused.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return mrr_fail(kInvalid);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return mrr_fail(kInvalid);
    }
  }
  return std::string(text);
}

MrrResult<std::string> read_text_member(const Json* member, std::size_t min, std::size_t max) {
  if (member == nullptr || !member->is_string()) return mrr_fail(kInvalid);
  return check_printable_text(member->get_ref<const std::string&>(), min, max);
}

MrrResult<std::optional<std::string>> read_number_text_member(const Json* member) {
  if (member == nullptr || member->is_null()) return std::optional<std::string>{};
  std::string text;
  if (member->is_number()) {
    text = member->dump();  // integers as digits, doubles in shortest round-trip form
  } else if (member->is_string()) {
    text = member->get<std::string>();
  } else {
    return mrr_fail(kInvalid);
  }
  // This also covers dumped numbers: a negative one, or a double written with an exponent, is
  // refused here.
  if (!is_number_text(text)) return mrr_fail(kInvalid);
  return std::optional<std::string>(std::move(text));
}

MrrResult<std::uint64_t> read_u64_member(const Json* member) {
  // Absent and null are refused first because read_number_text_member reports them as success with
  // no text, and the double dereference below needs a text.
  if (member == nullptr || member->is_null()) return mrr_fail(kInvalid);
  BW_MRR_TRY(text, read_number_text_member(member));
  const std::optional<std::uint64_t> value = digits_value(**text);
  if (!value) return mrr_fail(kInvalid);
  return *value;
}

// "1.50" splits into "1" and "50", loses the last zero and returns "1.5"; "2.000" keeps no
// fraction digits and returns "2". Equal amounts therefore get equal texts.
MrrResult<std::string> canonical_decimal_text(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 18 || !all_ascii_digits(whole)) return mrr_fail(kInvalid);
  if (whole.size() > 1 && whole.front() == '0') return mrr_fail(kInvalid);
  // The split is at the first point, so a second one lands in the fraction: "1.2.3" leaves "2.3",
  // which is not all digits.
  if (fraction.size() > 18 || !all_ascii_digits(fraction)) return mrr_fail(kInvalid);
  // "5" and "5." both have an empty fraction; only the position of the point tells them apart, and
  // the second is refused.
  if (point != std::string_view::npos && fraction.empty()) return mrr_fail(kInvalid);
  std::string_view kept = fraction;
  while (!kept.empty() && kept.back() == '0') kept.remove_suffix(1);
  std::string out(whole);
  if (!kept.empty()) {
    out += '.';
    out += kept;
  }
  if (!parse_decimal_amount(out).ok()) return mrr_fail(kInvalid);
  return out;
}

MrrResult<std::string> read_decimal_member(const Json* member) {
  if (member == nullptr) return mrr_fail(kInvalid);
  if (member->is_string()) return canonical_decimal_text(member->get_ref<const std::string&>());
  // A JSON number with a fraction, such as 0.5, is refused, so a fractional amount must arrive as
  // a string.
  if (member->is_number_unsigned()) return canonical_decimal_text(member->dump());
  return mrr_fail(kInvalid);
}

MrrResult<std::uint32_t> read_u32_member(const Json* member) {
  BW_MRR_TRY(text, read_number_text_member(member));
  if (!text->has_value()) return mrr_fail(kInvalid);
  // Only a JSON float may drop a zero fraction. The string "3.0" goes to the digit rule below and
  // fails on its point, and the float 2.5 is refused, not rounded.
  if (member->is_number_float()) {
    const std::optional<std::string_view> whole = whole_part_of_zero_fraction(**text);
    if (!whole) return mrr_fail(kInvalid);
    return u32_of_digits(*whole);
  }
  return u32_of_digits(**text);
}

MrrResult<std::string> read_hash_unit_member(const Json* member) {
  BW_MRR_TRY(text, read_text_member(member, 1, 16));
  if (!parse_hash_unit(*text).ok()) return mrr_fail(kInvalid);
  return std::move(*text);
}

MrrResult<std::pair<std::string, std::string>> read_rate_unit_member(const Json* member) {
  BW_MRR_TRY(text, read_text_member(member, 1, 16));
  // Raising the case first makes the match case-insensitive: "th" gives the pair "th" and "TH",
  // and "h" is handled like "H".
  std::string upper = ascii_upper(*text);
  if (upper == "H") return std::pair<std::string, std::string>("hash", upper);
  if (!is_upper_hash_unit(upper)) return mrr_fail(kInvalid);
  std::string lower = ascii_lower(upper);
  return std::pair<std::string, std::string>(std::move(lower), std::move(upper));
}

MrrResult<std::string> read_decimal_amount_member(const Json* member) {
  BW_MRR_TRY(text, read_number_text_member(member));
  if (!text->has_value() || !parse_decimal_amount(**text).ok()) return mrr_fail(kInvalid);
  return std::move(**text);
}

MrrResult<std::uint64_t> read_id_member(const Json* member) {
  if (member == nullptr) return mrr_fail(kInvalid);
  // The number is turned back into digits so that 123 and "123" pass through the same id rule.
  // Floats and negative numbers are not unsigned and are refused.
  if (member->is_number_unsigned()) return id_of_text(member->dump());
  if (member->is_string()) return id_of_text(member->get_ref<const std::string&>());
  return mrr_fail(kInvalid);
}

MrrResult<std::string> read_id_text_member(const Json* member) {
  BW_MRR_TRY(id, read_id_member(member));
  return std::to_string(*id);
}

MrrResult<std::string> read_currency_member(const Json* member) {
  BW_MRR_TRY(text, read_text_member(member, 2, 16));
  if (!parse_currency(*text).ok()) return mrr_fail(kInvalid);
  return std::move(*text);
}

const Json* get_refunded_member(const Json& object) {
  if (const Json* was = find_member(object, "was_refunded")) return was;
  return find_member(object, "refunded");
}

MrrResult<std::uint32_t> read_raw_u32(std::string_view raw) {
  if (raw.empty()) return mrr_fail(kInvalid);
  // Quoted content must be digits alone, so "3.0" in quotes is refused while the bare literal 3.0
  // below gives 3.
  if (raw.front() == '"') {
    const std::optional<std::string> content = decode_json_text(raw);
    if (!content || content->empty()) return mrr_fail(kInvalid);
    return u32_of_digits(*content);
  }
  // A number literal with a zero fraction (3.0) is its whole part.
  if (const std::optional<std::string_view> whole = whole_part_of_zero_fraction(raw)) {
    return u32_of_digits(*whole);
  }
  return u32_of_digits(raw);
}

MrrResult<std::uint64_t> read_raw_rig_id(std::string_view raw) {
  if (raw.empty()) return mrr_fail(kInvalid);
  const std::optional<std::string> text = raw_content(raw);
  if (!text) return mrr_fail(kInvalid);
  return id_of_text(*text);
}

// Unlike read_decimal_member, this accepts a bare 0.50 and returns "0.5": the raw text still has
// the digits as sent, with no double in between. An empty raw text fails on its empty whole part.
MrrResult<std::string> read_raw_decimal(std::string_view raw) {
  const std::optional<std::string> text = raw_content(raw);
  if (!text) return mrr_fail(kInvalid);
  return canonical_decimal_text(*text);
}

}  // namespace bw
