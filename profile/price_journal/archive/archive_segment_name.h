#pragma once
// The names of the sealed price journal segments beside customer.sqlite3:
// "journal-archive-" and a six-digit number from 000001, then ".sqlite3",
// and the temporary name a segment is written under before it is renamed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

inline constexpr std::string_view kArchiveSegmentPrefix = "journal-archive-";
inline constexpr std::string_view kArchiveSegmentSuffix = ".sqlite3";
inline constexpr std::string_view kArchiveSegmentTemporarySuffix = ".sqlite3.partial";
inline constexpr std::uint32_t kMaxArchiveSegmentNumber = 999'999;

// "journal-archive-000001.sqlite3" for 1; empty for 0 or above 999,999.
std::string archive_segment_name(std::uint32_t number);
// The same with the temporary suffix.
std::string archive_segment_temporary_name(std::uint32_t number);
// The number of exactly that form (six digits, 1 to 999,999); none otherwise.
std::optional<std::uint32_t> parse_archive_segment_name(std::string_view name);
std::optional<std::uint32_t> parse_archive_segment_temporary_name(std::string_view name);

}  // namespace bw
