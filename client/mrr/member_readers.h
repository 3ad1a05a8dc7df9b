#pragma once
// The small strict readers of one member value of an MRR reply, shared by
// every record reader of the marketplace client. Every refusal is
// InvalidResponse. Members come from a parsed value tree (a null pointer is an
// absent member) or, for the readback records, as raw member texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/mrr/mrr_result.h"
#include "core/json/json.h"

namespace bw {

// 1 to 20 ASCII digits, no leading zero (a lone 0 allowed), within 64 bits,
// no sign.
bool is_u64_decimal_text(std::string_view text);

// A copy when the length is within the bounds and no character is below
// U+0020 or from U+007F to U+009F.
MrrResult<std::string> check_printable_text(std::string_view text, std::size_t min,
                                            std::size_t max);

// A JSON string member passing check_printable_text.
MrrResult<std::string> read_text_member(const Json* member, std::size_t min, std::size_t max);

// A JSON number or text whose number text is 1 to 64 digits within 64 bits.
MrrResult<std::uint64_t> read_u64_member(const Json* member);

// Absent or null: none. A number gives its shortest decimal text, a string its
// content; then 1 to 64 bytes of digits with at most one '.', not '.' alone.
// Returned as written, not made canonical.
MrrResult<std::optional<std::string>> read_number_text_member(const Json* member);

// 1 to 18 whole digits without a leading zero, then a fraction of at most 18
// digits with its trailing zeros removed (none left: no point); then the
// decimal amount rule.
MrrResult<std::string> canonical_decimal_text(std::string_view text);

// A string's content, or the digits of a non-negative integer number; then
// canonical_decimal_text.
MrrResult<std::string> read_decimal_member(const Json* member);

// A number text without '.' (leading zeros allowed) at most 4294967295. A
// JSON number with a zero fraction (3.0) reads as its whole part: MRR
// documents the hours as floats.
MrrResult<std::uint32_t> read_u32_member(const Json* member);

// A JSON string of 1 to 16 printable bytes that is a listing hash unit.
MrrResult<std::string> read_hash_unit_member(const Json* member);

// A rate unit written in capitals: H gives "hash", KH..EH the lower-case
// pair; returns the unit and the upper-case text.
MrrResult<std::pair<std::string, std::string>> read_rate_unit_member(const Json* member);

// A number text that is a decimal amount (absent or null refused).
MrrResult<std::string> read_decimal_amount_member(const Json* member);

// A non-negative integer number or a string: 1 to 20 digits, no leading zero,
// not 0, within 64 bits.
MrrResult<std::uint64_t> read_id_member(const Json* member);

// The same id as its decimal text: the one rule every MRR reader reads rig
// and rental ids by, whether MRR writes them as numbers or as strings.
MrrResult<std::string> read_id_text_member(const Json* member);

// A JSON string of 2 to 16 printable bytes that is a pricing currency.
MrrResult<std::string> read_currency_member(const Json* member);

// "was_refunded", or "refunded" when that is absent.
const Json* get_refunded_member(const Json& object);

// Raw member texts (the readback records).
MrrResult<std::uint32_t> read_raw_u32(std::string_view raw);
MrrResult<std::uint64_t> read_raw_rig_id(std::string_view raw);
MrrResult<std::string> read_raw_decimal(std::string_view raw);

}  // namespace bw
