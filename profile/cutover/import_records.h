#pragma once
// The two records of the verified copy import that make a publication
// restartable: the publish intent written before a copied file is moved into
// place (profile-import-publish-<role>.json in the folder `journals`), and
// each published file as the import receipt lists it. Pure: the callers read
// and write the files with the limit below.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/compact_writer.h"
#include "core/json/json_fwd.h"
#include "platform/files/file_binding.h"

namespace bw {

// A publish intent and the import receipt are read and written within this.
inline constexpr std::size_t kImportRecordLimit = 32768;
inline constexpr std::string_view kImportPublishKind = "legacy_copy_import_publish";
inline constexpr std::string_view kImportPublishPrefix = "profile-import-publish-";

struct ImportPublishIntent {
  std::uint32_t schema = 1;
  std::string kind{kImportPublishKind};
  std::string role;
  FileBinding temporary;    // the verified temporary copy beside the destination
  std::string destination;  // absolute path the file is published at
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lowercase hex of the content
};

struct ImportTargetBinding {
  std::string role;
  FileBinding binding;  // the published file at its destination
};

// 1 to 128 characters of A-Z, a-z, 0-9, '-' and '_'.
bool is_import_role(std::string_view role);

// profile-import-publish-<role>.json; nothing for a role that is not one.
std::optional<std::string> import_publish_intent_name(std::string_view role);

// Compact JSON in record order (schema, kind, role, temporary, destination,
// bytes, sha256); nothing when a path is not valid UTF-8 or the text would
// exceed kImportRecordLimit.
std::optional<std::string> write_import_publish_intent(const ImportPublishIntent& intent);

// The whole text: an object of exactly the seven members in any order, or an
// array of them in record order; white space around it and nothing else.
std::optional<ImportPublishIntent> read_import_publish_intent(std::string_view text);

// What a resuming publication requires of an intent it read: schema 1, the
// kind, the target's role, its destination as a path, and the verified
// copy's length and digest.
bool import_intent_matches(const ImportPublishIntent& intent, std::string_view role, std::string_view destination,
                           std::uint64_t bytes, std::string_view sha256);

// Writes the value of the receipt member `targets`: an array of the
// bindings in order, each {role, binding}. A role that is not one, or a path
// that is not valid UTF-8, puts the writer in error.
void write_import_target_bindings(CompactWriter& writer, const std::vector<ImportTargetBinding>& targets);

// The value of `targets`: an array whose every element is a binding in
// object or array form. The count and uniqueness rules belong to the receipt.
std::optional<std::vector<ImportTargetBinding>> read_import_target_bindings(const Json& value);

}  // namespace bw
