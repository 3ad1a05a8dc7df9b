#include "profile/migration/cutover/cutover_file_set.h"

#include "profile/migration/cutover/cutover_files.h"

namespace bw {

StorageStatus verify_cutover_file_set(CutoverFileSet& set) {
  if (auto folder = recheck_bound_directory(set.folder); !folder) return storage_error(folder.error());
  if (!set.manifest_file) return cutover_mismatch();
  if (auto manifest = recheck_bound_file(*set.manifest_file); !manifest) return storage_error(manifest.error());
  if (auto intent = verify_cutover_file_digest(set.intent_file); !intent) return intent;
  for (BoundDirectory& directory : set.copies.artifact_directories) {
    if (auto checked = recheck_bound_directory(directory); !checked) return storage_error(checked.error());
  }
  for (BoundFile& file : set.copies.artifact_files) {
    if (auto checked = recheck_bound_file(file); !checked) return storage_error(checked.error());
  }
  if (set.selector_completion) {
    if (auto checked = verify_cutover_file_digest(*set.selector_completion); !checked) return checked;
  }
  if (set.sql_completion) {
    if (auto checked = verify_cutover_file_digest(*set.sql_completion); !checked) return checked;
  }
  return Ok<StorageError>();
}

}  // namespace bw
