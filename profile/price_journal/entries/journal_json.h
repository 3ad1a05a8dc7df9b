#pragma once
// Shared pieces of the price journal's JSON forms: picking the members of a
// stored object by name, typed reads of member values, and byte strings as
// arrays of integers 0 to 255 in both written forms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/compact_writer.h"
#include "core/json/json.h"

namespace bw {

using JournalBytes = std::vector<std::uint8_t>;

enum class UnknownMembers : std::uint8_t { Refuse, Skip };

// The values of `names` in an object, in the order of `names`, nullptr for
// an absent one. `tag` (when not empty) is a name the caller has read
// already and is passed over. Another name is refused, or passed over
// without looking at its value under UnknownMembers::Skip. Nothing for a
// value that is no object. (The strict reader has refused repeated names.)
std::optional<std::vector<const Json*>> pick_members(const Json& value,
                                                     std::span<const std::string_view> names,
                                                     UnknownMembers unknown,
                                                     std::string_view tag = {});

// Typed reads of one member value; nothing for an absent member (nullptr),
// a null, or a value of another kind or range.
std::optional<std::string> journal_text(const Json* value);
std::optional<std::uint64_t> journal_u64(const Json* value);
std::optional<std::uint16_t> journal_u16(const Json* value);
// A text or null; nothing for an absent member (the caller decides).
std::optional<std::optional<std::string>> journal_optional_text(const Json* value);
// An array whose every element is an integer 0 to 255; [] is no bytes. A
// binary node (a byte string the reader kept as bytes) is its bytes.
std::optional<JournalBytes> journal_bytes(const Json* value);

// The byte string as [b0,b1,...] ("[]" when empty).
void write_journal_bytes(CompactWriter& w, std::span<const std::uint8_t> bytes);

JournalBytes to_journal_bytes(std::string_view text);
// The bytes seen as text (no copy; lives as long as `bytes`).
std::string_view journal_bytes_view(std::span<const std::uint8_t> bytes);

}  // namespace bw
