#include "profile/migration/cutover/cutover_transaction.h"

#include <string>

#include "core/util/utf8.h"
#include "profile/documents/profile_document_load.h"
#include "profile/migration/upgrade/profile_upgrade.h"
#include "profile/migration/upgrade/profile_v1_load.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/native_schema.h"
#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

ProfileStatus fail(ProfileErrorKind kind) { return profile_error(kind); }

// The CREATE statement the schema check expects for `name`.
ProfileResult<std::string_view> schema_statement(std::string_view name) {
  for (const ExpectedSchemaObject& object : expected_customer_schema()) {
    if (object.name == name && object.sql) return *object.sql;
  }
  return profile_error(ProfileErrorKind::Unsupported);
}

ProfileResult<std::uint64_t> initialization_table_count(SqliteConnection& db) {
  auto use = db.statement("SELECT count(*) FROM sqlite_master WHERE name='bw_native_initialization'");
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  return use->count_column(0);
}

ProfileResult<std::uint64_t> adopt_legacy(SqliteConnection& db, const CutoverCommitValues& v) {
  auto native = verify_customer_schema(db, false);
  if (!native) return Err{native.error()};
  if (*native) return profile_error(ProfileErrorKind::Conflict);
  auto document = serialize_profile_document(new_profile_document(v.intent->installation));
  if (!document) return Err{document.error()};
  if (!is_valid_utf8(*document)) return profile_error(ProfileErrorKind::Corrupt);
  auto create = schema_statement("bw_native_profile");
  if (!create) return Err{create.error()};
  if (auto created = db.execute(*create); !created) return Err{created.error()};
  if (auto tables = create_native_tables(db, std::nullopt); !tables) return Err{tables.error()};
  auto insert = db.statement("INSERT INTO bw_native_profile VALUES(1,?3,0,?1,?2)");
  if (!insert) return Err{insert.error()};
  if (auto bound = insert->bind(1, std::string_view(*document)); !bound) return Err{bound.error()};
  if (auto bound = insert->bind_blob(2, v.custody); !bound) return Err{bound.error()};
  if (auto bound = insert->bind(3, static_cast<std::int64_t>(kProfileSchemaVersion)); !bound) return Err{bound.error()};
  if (auto ran = insert->run(); !ran) return Err{ran.error()};
  return std::uint64_t{0};
}

ProfileResult<std::uint64_t> recutover(SqliteConnection& db, const CutoverCommitValues& v) {
  const std::uint64_t expected = v.intent->mode.expected_generation;
  auto state = load_verified_profile_snapshot(db, v.intent->installation, {}, v.checks);
  if (!state) return Err{state.error()};
  if (state->snapshot.generation != expected) return profile_error(ProfileErrorKind::Conflict);
  if (expected >= kMaxExpectedGeneration) return profile_error(ProfileErrorKind::Overflow);
  state->snapshot.generation = expected + 1;
  if (auto updated = update_profile_row(db, state->snapshot, state->custody_blob, expected); !updated) {
    return Err{updated.error()};
  }
  return expected + 1;
}

ProfileStatus insert_cutover_row(SqliteConnection& db, const CutoverCommitValues& v, std::uint64_t generation) {
  auto exists = cutover_table_exists(db);
  if (!exists) return Err{exists.error()};
  if (!exists->value_or(false)) {
    auto create = schema_statement("bw_native_cutovers");
    if (!create) return Err{create.error()};
    if (auto created = db.execute(*create); !created) return created;
  }
  auto use = db.statement("INSERT INTO bw_native_cutovers VALUES(?1,?2,?3,?4,?5,?6,?7)");
  if (!use) return Err{use.error()};
  const CutoverIntent& intent = *v.intent;
  if (auto bound = use->bind_all(std::string_view(intent.attempt), v.intent_sha256, std::string_view(intent.backup.sha256),
                                 v.completion_sha256, cutover_mode_text(intent.mode.kind),
                                 static_cast<std::int64_t>(generation),
                                 static_cast<std::int64_t>(intent.requested_at));
      !bound) {
    return bound;
  }
  return use->run();
}

ProfileResult<std::uint64_t> transaction_body(SqliteConnection& db, const CutoverCommitValues& v) {
  const CutoverIntent& intent = *v.intent;
  ProfileResult<std::uint64_t> generation = profile_error(ProfileErrorKind::Unsupported);
  switch (intent.mode.kind) {
    case CutoverModeKind::AdoptLegacy:
      generation = adopt_legacy(db, v);
      break;
    case CutoverModeKind::Recutover:
      generation = recutover(db, v);
      break;
    case CutoverModeKind::SchemaV2: {
      // The upgrade pauses the earlier schema's policies itself.
      auto upgraded = upgrade_profile_to_v2(db, intent.installation, intent.mode.expected_generation,
                                            static_cast<std::int64_t>(intent.requested_at), {}, v.checks);
      if (!upgraded) return Err{upgraded.error()};
      generation = upgraded->snapshot.generation;
      break;
    }
  }
  if (!generation) return generation;
  if (auto paused = disable_legacy_auto_pricing(db, static_cast<std::int64_t>(intent.requested_at)); !paused) {
    return Err{paused.error()};
  }
  if (auto row = insert_cutover_row(db, v, *generation); !row) return Err{row.error()};
  auto loaded = load_verified_profile_snapshot(db, intent.installation, {}, v.checks);
  if (!loaded) return Err{loaded.error()};
  if (loaded->snapshot.generation != *generation) return profile_error(ProfileErrorKind::Conflict);
  return generation;
}

}  // namespace

ProfileStatus check_cutover_source_store(SqliteConnection& db, const IdentityBinding& installation,
                                         const CutoverMode& mode) {
  auto initialization = initialization_table_count(db);
  if (!initialization) return Err{initialization.error()};
  if (*initialization != 0 && mode.kind != CutoverModeKind::SchemaV2) return fail(ProfileErrorKind::RecoveryRequired);
  auto native = verify_customer_schema(db, false);
  if (!native) return Err{native.error()};
  switch (mode.kind) {
    case CutoverModeKind::AdoptLegacy: {
      if (*native) return fail(ProfileErrorKind::Conflict);
      auto policies = read_legacy_rig_policies(db);
      if (!policies) return Err{policies.error()};
      return Ok<ProfileError>();
    }
    case CutoverModeKind::SchemaV2: {
      if (!*native) return fail(ProfileErrorKind::Conflict);
      auto state = load_profile_state_v1(db, installation);
      if (!state) return Err{state.error()};
      if (state->snapshot.generation != mode.expected_generation) return fail(ProfileErrorKind::Conflict);
      if (mode.expected_generation >= kMaxExpectedGeneration) return fail(ProfileErrorKind::Overflow);
      return Ok<ProfileError>();
    }
    case CutoverModeKind::Recutover: {
      if (!*native) return fail(ProfileErrorKind::Conflict);
      auto state = load_verified_profile_snapshot(db, installation);
      if (!state) return Err{state.error()};
      if (state->snapshot.generation != mode.expected_generation) return fail(ProfileErrorKind::Conflict);
      if (mode.expected_generation >= kMaxExpectedGeneration) return fail(ProfileErrorKind::Overflow);
      auto policies = read_legacy_rig_policies(db);
      if (!policies) return Err{policies.error()};
      if (policies->empty()) return fail(ProfileErrorKind::Conflict);
      return Ok<ProfileError>();
    }
  }
  return fail(ProfileErrorKind::Unsupported);
}

StorageResult<std::uint64_t> commit_cutover_transaction(SqliteConnection& db, const CutoverCommitValues& v) {
  if (v.intent == nullptr || v.protection == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  if (v.custody.empty() || v.custody.size() > kMaxCustodyBlobBytes) {
    return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  }
  // The custody bytes become the profile's root of trust: they must open to
  // the intent's installation before anything is written.
  if (v.intent->mode.kind == CutoverModeKind::AdoptLegacy) {
    if (auto bound = verify_installation_binding(*v.protection, v.custody, v.intent->installation); !bound) {
      return storage_error(bound.error());
    }
  }
  auto transaction = SqliteTransaction::begin_immediate(db);
  if (!transaction) return storage_error(transaction.error());
  auto generation = transaction_body(db, v);
  if (!generation) return storage_error(generation.error());  // the transaction rolls back
  fault_point("cutover.before_commit");
  if (auto committed = transaction->commit(); !committed) return storage_error(committed.error());
  return *generation;
}

}  // namespace bw
