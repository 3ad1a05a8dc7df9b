#pragma once
// The import receipt's record of each published file of the verified copy
// import, the roles those files are published under, and the name of a
// role's publish intent (profile-import-publish-<role>.json in the folder
// `journals`; the intent record itself is the publication's own). Pure: the
// callers read and write the files with the limit below.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.h"
#include "platform/files/file_binding.h"

namespace bw {

// The import receipt is read and written within this.
inline constexpr std::size_t kImportRecordLimit = 32768;
inline constexpr std::string_view kImportPublishPrefix = "profile-import-publish-";

struct ImportTargetBinding {
  std::string role;
  FileBinding binding;  // the published file at its destination
};

// 1 to 128 characters of A-Z, a-z, 0-9, '-' and '_'.
bool is_import_role(std::string_view role);

// profile-import-publish-<role>.json; nothing for a role that is not one.
std::optional<std::string> import_publish_intent_name(std::string_view role);

// The value of `targets`: an array whose every element is a binding in
// object or array form. The count and uniqueness rules belong to the receipt.
std::optional<std::vector<ImportTargetBinding>> read_import_target_bindings(const Json& value);

}  // namespace bw
