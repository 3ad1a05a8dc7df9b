/*
 * Reads the profile row into a snapshot and writes a changed snapshot back under a generation
 * compare. The account and issuer of a loaded snapshot come from the caller, not from the row.
 */
#include "profile/mutation/profile_row.h"

#include <utility>

#include "profile/documents/profile_document_load.h"

namespace bw {

ProfileResult<ProfileSnapshot> load_profile_snapshot(SqliteConnection& connection,
                                                     const IdentityBinding& expected,
                                                     std::optional<std::string> account_id,
                                                     std::string context_issuer) {
  auto row = load_profile_row(connection, expected);
  if (!row) return Err{row.error()};
  return ProfileSnapshot{row->generation, std::move(row->document), std::move(account_id),
                         std::move(context_issuer)};
}

ProfileStatus update_profile_row(SqliteConnection& connection, const ProfileSnapshot& snapshot,
                                 std::uint64_t expected) {
  auto text = serialize_profile_document(snapshot.document);
  if (!text) return Err{text.error()};
  auto use = connection.statement(
      "UPDATE bw_native_profile SET generation=?1,document=?2 WHERE id=1 AND generation=?3");
  if (!use) return Err{use.error()};
  // The snapshot already carries the new generation, while expected is the one the row must still
  // have: with 8 and 7, a row at 7 becomes 8 and a row at 9 is left alone.
  auto bound = use->bind_all(static_cast<std::int64_t>(snapshot.generation),
                             std::string_view(*text), static_cast<std::int64_t>(expected));
  if (!bound) return bound;
  if (auto ran = use->run(); !ran) return ran;
  // A compare that matches no row is no SQL error; the change count reveals it.
  if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

}  // namespace bw
