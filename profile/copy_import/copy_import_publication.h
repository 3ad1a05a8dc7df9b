#pragma once
// Publishing an imported copy into the app-local `profile` folder: the
// working-set copy's customer.sqlite3 is written into the folder under a
// temporary name, read back, and renamed into place without replacing
// anything; no published file may be a source file itself or a second link
// to one, which the target check proves again whenever it runs.

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "profile/copy_import/working_set_copy.h"

namespace bw {

inline constexpr std::string_view kPublishedProfileFolder = "profile";
inline constexpr std::string_view kAuthorityFolder = "authority";
inline constexpr std::string_view kNonceStoreName = "provider-nonce.sqlite3";

// Every file a published file must differ from: the source database as the
// store binds it, the source held for reading, each side file that existed,
// and the copy's database.
std::vector<FileBinding> collect_source_bindings(CopiedProfileStore& store);

struct PublishedCopy {
  BoundFile database;  // the published customer.sqlite3, held for reading
  std::string sha256;  // of its bytes, equal to the copy's
};

// InvalidRequest unless both paths are absolute, the profile path ends in
// exactly `profile`, the nonce store path is its parent's
// `authority/provider-nonce.sqlite3`, and the profile path is neither the
// source folder nor inside it. An existing `profile` folder is used; a file
// in its place is Io. An existing customer.sqlite3 there is never replaced:
// Changed, whether it is a link to a source file or any other file. The
// copy's store is rechecked before and after.
StorageResult<PublishedCopy> publish_copy_import(CopiedProfileStore& store, std::string_view profile_path,
                                                 std::string_view nonce_store_path);

// The published file still bound, still named by the profile's
// customer.sqlite3, and not the identity of any source binding (Changed).
StorageStatus check_published_copy(CopiedProfileStore& store, PublishedCopy& published,
                                   std::string_view profile_path);

}  // namespace bw
