/*
 * Decides whether a store's schema is one of the accepted stages and brings an earlier stage up to
 * the full one. The check compares the SQL text in sqlite_master with the constants of the header
 * and gathers the objects found as bits. The completion creates what is absent, seeds the egress
 * tables and then runs the same check on its own result. Editing a statement in the header, even
 * its spacing, therefore makes existing stores unsupported.
 */
#include "profile/nonce_store/nonce_schema.h"

#include <cstdint>
#include <string>

#include "profile/nonce_store/nonce_identity.h"
#include "profile/sqlite/first_row.h"

namespace bw {

ProfileResult<bool> verify_nonce_schema(SqliteConnection& connection) {
  BW_TRY(auto user_version, pragma_integer(connection, "PRAGMA user_version"));
  BW_TRY(auto application_id, pragma_integer(connection, "PRAGMA application_id"));
  if (user_version != 0 || application_id != 0) return profile_error(ProfileErrorKind::Unsupported);

  // SQLite's own objects, such as the automatic indexes behind primary keys, have a null sql
  // column and would fail the check below. In GLOB the underscore is a plain character, unlike in
  // LIKE.
  BW_TRY(auto use, connection.statement("SELECT type,name,sql FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'"));
  bool nonces = false;
  bool journals = false;
  unsigned bits = 0;
  for (;;) {
    BW_TRY(auto row, use.step());
    if (!row) break;
    auto type = use.text_column(0);
    auto name = use.text_column(1);
    auto sql = use.text_column(2);
    if (!type || !name || !sql) return profile_error(ProfileErrorKind::Database);
    if (*type == "table" && *name == "nonces") {
      // SQLite drops IF NOT EXISTS from the text it stores, so a table made with either form of
      // the statement matches this one.
      if (*sql != kNoncesTableSql || nonces) return profile_error(ProfileErrorKind::Unsupported);
      nonces = true;
      continue;
    }
    // The journals table is noted apart from the bits, so its absence does not make a full store
    // incomplete.
    if (*type == kListingJournalsObject.type && *name == kListingJournalsObject.name) {
      if (*sql != kListingJournalsObject.sql || journals) return profile_error(ProfileErrorKind::Unsupported);
      journals = true;
      continue;
    }
    bool known = false;
    for (std::size_t i = 0; i < kNonceSchemaObjects.size(); ++i) {
      const auto& object = kNonceSchemaObjects[i];
      if (*type != object.type || *name != object.name) continue;
      if (*sql != object.sql) return profile_error(ProfileErrorKind::Unsupported);
      bits |= 1U << i;
      known = true;
      break;
    }
    if (!known) return profile_error(ProfileErrorKind::Unsupported);
  }
  // The accepted sets are nonces alone (0), objects 0 to 2 (7), objects 0 to 5 (63) and all seven
  // (127). A dispatch table without its attempts table gives 1 and is refused.
  if (!nonces || (bits != 0 && bits != 7 && bits != 63 && bits != kFullSchemaBits) ||
      (journals && bits != kFullSchemaBits)) {
    return profile_error(ProfileErrorKind::Unsupported);
  }
  return bits == kFullSchemaBits;
}

ProfileResult<bool> schema_object_exists(SqliteConnection& connection, std::string_view name) {
  BW_TRY(auto use, connection.statement("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name=?1)"));
  BW_TRY_STATUS(use.bind_all(name));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(auto exists, use.int64_column(0));
  return exists != 0;
}

ProfileStatus ensure_dispatch_schema(SqliteConnection& connection, double now, RandomSource& random) {
  // Both answers are taken before the loop, which creates these tables and would make them true.
  BW_TRY(auto had_dispatch, schema_object_exists(connection, "bw_provider_dispatch"));
  BW_TRY(auto had_egress, schema_object_exists(connection, "bw_provider_egress"));
  // The array lists a table before its index, and creation follows that order.
  for (const auto& object : kNonceSchemaObjects) {
    BW_TRY(auto exists, schema_object_exists(connection, object.name));
    if (exists) continue;
    BW_TRY_STATUS(connection.execute(object.sql));
  }
  if (!had_egress) {
    {
      BW_TRY(auto use, connection.statement("INSERT INTO bw_provider_egress VALUES(1,?1,0)"));
      BW_TRY_STATUS(use.bind_all(now));
      BW_TRY_STATUS(use.run());
    }
    // Earlier sends can exist only if the dispatch table was there before this call.
    if (had_dispatch) {
      std::uint32_t total = 0;
      {
        BW_TRY(auto use, connection.statement("SELECT COALESCE(sum(weight),0) FROM bw_provider_attempts"));
        BW_TRY_STATUS(use.step_row());
        BW_TRY(auto sum, use.u32_column(0));
        total = sum;
      }
      if (total != 0) {
        // Sends made before the egress tables existed were not recorded:
        // count the whole budget as used for one window.
        BW_TRY(auto id, new_attempt_id(random));
        // The placeholder's weight of 80 is the whole budget, which leaves room for no other row;
        // the table was created just above and is still empty. Its time equals the `last` value
        // inserted before it, as the reader refuses an attempt later than that.
        BW_TRY(auto use, connection.statement("INSERT INTO bw_provider_egress_attempts VALUES(?1,'',80,?2)"));
        BW_TRY_STATUS(use.bind_all(std::string_view(id), now));
        BW_TRY_STATUS(use.run());
      }
    }
  }
  // A missing `nonces` table is not created here, so it shows up as Unsupported. The caller's
  // transaction has to be rolled back then, as the new objects are already in it.
  BW_TRY(auto full, verify_nonce_schema(connection));
  if (!full) return profile_error(ProfileErrorKind::Unsupported);
  return Ok<ProfileError>();
}

}  // namespace bw
