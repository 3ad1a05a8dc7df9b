/*
 * Checks again, through the files a set holds open, that an interrupted cutover still rests on
 * what it was verified on; the first failing check ends the pass with its error.
 */
#include "profile/migration/cutover/cutover_file_set.h"

#include "profile/migration/cutover/cutover_files.h"

namespace bw {

StorageStatus verify_cutover_file_set(CutoverFileSet& set) {
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(set.folder));
  if (!set.manifest_file) return cutover_mismatch();
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*set.manifest_file));
  BW_TRY_STATUS(verify_cutover_file_digest(set.intent_file));
  for (BoundDirectory& directory : set.copies.artifact_directories) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(directory));
  }
  for (BoundFile& file : set.copies.artifact_files) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_file(file));
  }
  // A completion missing when the set was built is skipped, not treated as a change.
  if (set.selector_completion) {
    BW_TRY_STATUS(verify_cutover_file_digest(*set.selector_completion));
  }
  if (set.sql_completion) {
    BW_TRY_STATUS(verify_cutover_file_digest(*set.sql_completion));
  }
  return Ok<StorageError>();
}

}  // namespace bw
