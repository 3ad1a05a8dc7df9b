#pragma once
// The record of one staged credential selector, as the selector files fill
// and check it and as profile initialization keeps it in its marker files.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/file_binding.h"

namespace bw {

inline constexpr std::size_t kMaxSelectorMetadataBytes = 8192;

struct SelectorRecord {
  std::uint32_t schema = 1;
  std::string attempt;                 // 32 characters of 0-9 a-f
  FileBinding profile;                 // the profile folder
  FileBinding credential;              // the folder's credentials.dpapi
  FileBinding temporary;               // the staged file, as created
  std::string destination;             // the folder's credential-location.json
  std::vector<std::uint8_t> metadata;  // the exact selector text, at most 8192 bytes
};

// An independent copy: every text, path and byte buffer copied, `schema` unchanged.
SelectorRecord clone_selector_record(const SelectorRecord& record);

}  // namespace bw
