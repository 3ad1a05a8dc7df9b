/*
 * Builds a JSON tree from the copy's digest, the index answer and the source's generation, then
 * turns it into the compact text that the caller writes out as a file.
 */
#include "profile/automation/safety_copy/safety_copy_manifest.h"

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "profile/store/database/customer_database.h"

namespace bw {

ProfileResult<std::string> encode_safety_copy_manifest(const SafetyCopyManifest& manifest) {
  // The tree keeps members in byte order, so the compact text is in it too.
  Json file = Json::object();
  file["bytes"] = manifest.copy.bytes;
  file["name"] = std::string(kCustomerDatabaseName);
  file["sha256"] = manifest.copy.sha256;
  Json value = Json::object();
  // A constant, because fill_copy_folder encodes the manifest only after the copy has been
  // checked, flushed and hashed.
  value["complete"] = true;
  value["files"] = Json::array({std::move(file)});
  value["index_present"] = manifest.index_present;
  value["profile_generation"] = manifest.profile_generation;
  value["purpose"] = std::string(kSafetyCopyPurpose);
  value["schema"] = 1;
  auto text = compact_json(value);
  if (!text) return profile_error(ProfileErrorKind::Backup);
  return std::move(*text);
}

}  // namespace bw
