#pragma once
// manifest.json of a safety copy: one compact JSON object, members in
// ascending byte order of their names, describing the one copied file.

#include <cstdint>
#include <string>

#include "profile/profile_error.h"
#include "profile/store/files/durable_files.h"

namespace bw {

inline constexpr std::string_view kSafetyCopyManifestName = "manifest.json";
inline constexpr std::string_view kSafetyCopyPurpose = "automation_terminal_order_index";

struct SafetyCopyManifest {
  FileDigest copy;  // of the copied customer.sqlite3
  bool index_present = false;
  std::uint64_t profile_generation = 0;
};

// {"complete":true,"files":[{"bytes":..,"name":"customer.sqlite3","sha256":..}],
//  "index_present":..,"profile_generation":..,"purpose":..,"schema":1}
// without white space; a value that cannot be written is Backup.
ProfileResult<std::string> encode_safety_copy_manifest(const SafetyCopyManifest& manifest);

}  // namespace bw
