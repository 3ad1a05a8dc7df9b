#include "profile/open_profile/mutation/profile_row.h"

#include <utility>

#include "profile/documents/profile_document_load.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw {

ProfileStatus update_profile_row(SqliteConnection& connection, const ProfileSnapshot& snapshot,
                                 std::uint64_t expected) {
  // The row keeps the custody blob it holds; the store's row write is the
  // one rule for what a stored row may be.
  BW_TRY(auto row, load_profile_row(connection, snapshot.document.identity));
  return update_profile_row(connection, snapshot, row.custody_blob, expected);
}

}  // namespace bw
