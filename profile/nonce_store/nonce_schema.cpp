#include "profile/nonce_store/nonce_schema.h"

#include <cstdint>
#include <string>

#include "profile/nonce_store/nonce_identity.h"
#include "profile/sqlite/first_row.h"

namespace bw {

ProfileResult<bool> verify_nonce_schema(SqliteConnection& connection) {
  auto user_version = pragma_integer(connection, "PRAGMA user_version");
  if (!user_version) return Err{user_version.error()};
  auto application_id = pragma_integer(connection, "PRAGMA application_id");
  if (!application_id) return Err{application_id.error()};
  if (*user_version != 0 || *application_id != 0) return profile_error(ProfileErrorKind::Unsupported);

  auto use = connection.statement("SELECT type,name,sql FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'");
  if (!use) return Err{use.error()};
  bool nonces = false;
  bool journals = false;
  unsigned bits = 0;
  for (;;) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) break;
    auto type = use->text_column(0);
    auto name = use->text_column(1);
    auto sql = use->text_column(2);
    if (!type || !name || !sql) return profile_error(ProfileErrorKind::Database);
    if (*type == "table" && *name == "nonces") {
      if (*sql != kNoncesTableSql || nonces) return profile_error(ProfileErrorKind::Unsupported);
      nonces = true;
      continue;
    }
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
  if (!nonces || (bits != 0 && bits != 7 && bits != 63 && bits != kFullSchemaBits) ||
      (journals && bits != kFullSchemaBits)) {
    return profile_error(ProfileErrorKind::Unsupported);
  }
  return bits == kFullSchemaBits;
}

ProfileResult<bool> schema_object_exists(SqliteConnection& connection, std::string_view name) {
  auto use = connection.statement("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name=?1)");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(name); !bound) return Err{bound.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  auto exists = use->int64_column(0);
  if (!exists) return Err{exists.error()};
  return *exists != 0;
}

ProfileStatus ensure_dispatch_schema(SqliteConnection& connection, double now, RandomSource& random) {
  auto had_dispatch = schema_object_exists(connection, "bw_provider_dispatch");
  if (!had_dispatch) return Err{had_dispatch.error()};
  auto had_egress = schema_object_exists(connection, "bw_provider_egress");
  if (!had_egress) return Err{had_egress.error()};
  for (const auto& object : kNonceSchemaObjects) {
    auto exists = schema_object_exists(connection, object.name);
    if (!exists) return Err{exists.error()};
    if (*exists) continue;
    if (auto created = connection.execute(object.sql); !created) return created;
  }
  if (!*had_egress) {
    {
      auto use = connection.statement("INSERT INTO bw_provider_egress VALUES(1,?1,0)");
      if (!use) return Err{use.error()};
      if (auto bound = use->bind_all(now); !bound) return bound;
      if (auto ran = use->run(); !ran) return ran;
    }
    if (*had_dispatch) {
      std::uint32_t total = 0;
      {
        auto use = connection.statement("SELECT COALESCE(sum(weight),0) FROM bw_provider_attempts");
        if (!use) return Err{use.error()};
        if (auto row = use->step_row(); !row) return row;
        auto sum = use->u32_column(0);
        if (!sum) return Err{sum.error()};
        total = *sum;
      }
      if (total != 0) {
        // Sends made before the egress tables existed were not recorded:
        // count the whole budget as used for one window.
        auto id = new_attempt_id(random);
        if (!id) return Err{id.error()};
        auto use = connection.statement("INSERT INTO bw_provider_egress_attempts VALUES(?1,'',80,?2)");
        if (!use) return Err{use.error()};
        if (auto bound = use->bind_all(std::string_view(*id), now); !bound) return bound;
        if (auto ran = use->run(); !ran) return ran;
      }
    }
  }
  auto full = verify_nonce_schema(connection);
  if (!full) return Err{full.error()};
  if (!*full) return profile_error(ProfileErrorKind::Unsupported);
  return Ok<ProfileError>();
}

}  // namespace bw
