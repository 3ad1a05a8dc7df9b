#pragma once
// The digested documents the automation tests write: the bytes with their
// lowercase hex SHA-256, built the way the automation writes check them.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/util/sha.h"
#include "profile/automation.h"

namespace bw {

// 1 to 4,194,304 bytes (else Corrupt) with their lowercase hex SHA-256.
inline ProfileResult<DigestedDocument> new_digested_document(std::span<const std::uint8_t> document) {
  if (document.empty() || document.size() > kMaxDigestedDocumentBytes) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  DigestedDocument digested{{document.begin(), document.end()}, {}};
  digested.sha256 =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  if (auto checked = check_digested_document(digested); !checked) return Err{checked.error()};
  return digested;
}

}  // namespace bw
