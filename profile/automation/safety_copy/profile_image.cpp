/*
 * Builds one profile image from two reads on the same connection, the generation first and then
 * the document row, moving the text and the blob out of the row.
 */
#include "profile/automation/safety_copy/profile_image.h"

#include "profile/store/database/profile_generation.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {

ProfileResult<ProfileImage> read_profile_image(SqliteConnection& connection) {
  BW_TRY(auto generation, read_profile_generation(connection));
  BW_TRY(auto row, read_profile_document_row(connection));
  if (!row) return profile_error(ProfileErrorKind::Corrupt);
  return ProfileImage{generation, std::move((row)->document), std::move((row)->custody_blob)};
}

}  // namespace bw
