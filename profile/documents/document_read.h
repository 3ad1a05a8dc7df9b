#pragma once
// What the readers of the profile document's parts share. A refusal carries
// only a short message that no caller shows: every loader reports it as
// Corrupt. The texts have been through the strict reader, so a member given
// twice never reaches these readers.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/util/result.h"

namespace bw {

struct DocumentReadError {
  std::string_view message;
  friend bool operator==(const DocumentReadError&, const DocumentReadError&) = default;
};

template <class T>
using DocumentReadResult = Result<T, DocumentReadError>;

inline constexpr std::string_view kMalformedDocumentMember = "malformed document member";

inline Err<DocumentReadError> document_refusal(
    std::string_view message = kMalformedDocumentMember) {
  return Err{DocumentReadError{message}};
}

// The members of a JSON object in rule order (the stored documents have no
// positional array form): nothing for another JSON kind, an undeclared name
// or a missing required member.
std::optional<std::vector<const Json*>> read_object_members(const Json& value,
                                                            std::span<const MemberRule> rules);

}  // namespace bw
