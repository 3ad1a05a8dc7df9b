/*
 * Builds and parses segment file names through one pair of helpers, so the final and the temporary
 * name differ in their suffix alone.
 */
#include "profile/price_journal/archive/archive_segment_name.h"

#include <cstdio>

#include "core/util/ascii.h"

namespace bw {
namespace {

std::string numbered(std::uint32_t number, std::string_view suffix) {
  if (number == 0 || number > kMaxArchiveSegmentNumber) return {};
  char digits[8] = {};
  // The range check above keeps the number to six digits, which fit in the buffer with the
  // terminating null: 42 gives "000042".
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number));
  std::string name(kArchiveSegmentPrefix);
  name += digits;
  name += suffix;
  return name;
}

std::optional<std::uint32_t> parse_numbered(std::string_view name, std::string_view suffix) {
  // The exact length keeps the six-character substr in range and refuses five or seven digits. A
  // temporary name also fails here against the plain suffix, being eight characters longer.
  if (name.size() != kArchiveSegmentPrefix.size() + 6 + suffix.size()) return std::nullopt;
  if (!name.starts_with(kArchiveSegmentPrefix) || !name.ends_with(suffix)) return std::nullopt;
  const auto number = ascii_digits_value(name.substr(kArchiveSegmentPrefix.size(), 6));
  if (!number || *number == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

}  // namespace

std::string archive_segment_name(std::uint32_t number) { return numbered(number, kArchiveSegmentSuffix); }

std::string archive_segment_temporary_name(std::uint32_t number) {
  return numbered(number, kArchiveSegmentTemporarySuffix);
}

std::optional<std::uint32_t> parse_archive_segment_name(std::string_view name) {
  return parse_numbered(name, kArchiveSegmentSuffix);
}

std::optional<std::uint32_t> parse_archive_segment_temporary_name(std::string_view name) {
  return parse_numbered(name, kArchiveSegmentTemporarySuffix);
}

}  // namespace bw
