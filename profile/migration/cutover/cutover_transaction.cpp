/*
 * Commits a cutover inside the customer store. check_cutover_source_store only reads and says
 * whether the store suits the mode; commit_cutover_transaction then does the writing under one
 * SQLite transaction. Inside it, the mode's own step yields a generation, which is recorded in the
 * attempt's row and finally compared with the generation of a fresh verified load. An error at any
 * step returns before the commit, so the rows and tables made so far are rolled back together. The
 * mode steps repeat the generation and schema conditions themselves, because the earlier check
 * runs outside this transaction.
 */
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

// The CREATE statement the schema check expects for `name`.
ProfileResult<std::string_view> schema_statement(std::string_view name) {
  // An entry listed without SQL is passed over even when its name matches, so a caller never gets
  // an empty statement to run; with no match the result is Unsupported.
  for (const ExpectedSchemaObject& object : expected_customer_schema()) {
    if (object.name == name && object.sql) return *object.sql;
  }
  return profile_error(ProfileErrorKind::Unsupported);
}

// Counts the table in sqlite_master instead of querying it, so a store that lacks it gives 0 and
// not an SQL error.
ProfileResult<std::uint64_t> initialization_table_count(SqliteConnection& db) {
  BW_TRY(auto use, db.statement("SELECT count(*) FROM sqlite_master WHERE name='bw_native_initialization'"));
  BW_TRY_STATUS(use.step_row());
  return use.count_column(0);
}

// Turns a store without native objects into a profile at generation 0. The schema is checked again
// here, under the write lock, so a store that became native in the meantime ends in Conflict
// before a table is created.
ProfileResult<std::uint64_t> adopt_legacy(SqliteConnection& db, const CutoverCommitValues& v) {
  BW_TRY(auto native, verify_customer_schema(db, false));
  if (native) return profile_error(ProfileErrorKind::Conflict);
  BW_TRY(auto document, serialize_profile_document(new_profile_document(v.intent->installation)));
  // SQLite does not validate the text it stores, so malformed UTF-8 has to be stopped before it is
  // bound.
  if (!is_valid_utf8(document)) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto create, schema_statement("bw_native_profile"));
  BW_TRY_STATUS(db.execute(create));
  BW_TRY_STATUS(create_native_tables(db, std::nullopt));
  // The parameters are numbered out of column order: the row reads 1, schema version (?3),
  // generation 0, document (?1), custody bytes (?2). No columns are named, so the values must
  // follow the order of the table's CREATE statement.
  BW_TRY(auto insert, db.statement("INSERT INTO bw_native_profile VALUES(1,?3,0,?1,?2)"));
  BW_TRY_STATUS(insert.bind(1, std::string_view(document)));
  BW_TRY_STATUS(insert.bind(2, v.custody));
  BW_TRY_STATUS(insert.bind(3, std::int64_t{kProfileSchemaVersion}));
  BW_TRY_STATUS(insert.run());
  // Must equal the literal 0 in the INSERT; transaction_body compares it with the row it loads
  // back.
  return std::uint64_t{0};
}

// Advances an existing profile by one generation and writes its loaded custody blob back
// unchanged; v.custody is not used. With expected 4, the row must be at 4, is rewritten at 5, and
// 5 is returned.
ProfileResult<std::uint64_t> recutover(SqliteConnection& db, const CutoverCommitValues& v) {
  const std::uint64_t expected = v.intent->mode.expected_generation;
  BW_TRY(auto state, load_verified_profile_snapshot(db, v.intent->installation, {}, v.checks));
  if (state.snapshot.generation != expected) return profile_error(ProfileErrorKind::Conflict);
  // Tested before the addition: 2^53 - 2 is the last value that may advance, and it becomes 2^53 -
  // 1.
  if (expected >= kMaxExpectedGeneration) return profile_error(ProfileErrorKind::Overflow);
  state.snapshot.generation = expected + 1;
  BW_TRY_STATUS(update_profile_row(db, state.snapshot, state.custody_blob, expected));
  return expected + 1;
}

// Appends the attempt's row, with the generation the mode step has just produced; that step must
// therefore run first.
ProfileStatus insert_cutover_row(SqliteConnection& db, const CutoverCommitValues& v, std::uint64_t generation) {
  BW_TRY(auto exists, cutover_table_exists(db));
  // An empty answer counts as no table, the same as false.
  if (!exists.value_or(false)) {
    BW_TRY(auto create, schema_statement("bw_native_cutovers"));
    BW_TRY_STATUS(db.execute(create));
  }
  BW_TRY(auto use, db.statement("INSERT INTO bw_native_cutovers VALUES(?1,?2,?3,?4,?5,?6,?7)"));
  const CutoverIntent& intent = *v.intent;
  BW_TRY_STATUS(use.bind_all(std::string_view(intent.attempt), v.intent_sha256, std::string_view(intent.backup.sha256),
                             v.completion_sha256, cutover_mode_text(intent.mode.kind), generation,
                             intent.requested_at));
  return use.run();
}

// The generation the mode's own step leaves.
ProfileResult<std::uint64_t> cutover_generation(SqliteConnection& db, const CutoverCommitValues& v) {
  const CutoverIntent& intent = *v.intent;
  switch (intent.mode.kind) {
    case CutoverModeKind::AdoptLegacy:
      return adopt_legacy(db, v);
    case CutoverModeKind::Recutover:
      return recutover(db, v);
    case CutoverModeKind::SchemaV2: {
      // The upgrade pauses the earlier schema's policies itself.
      BW_TRY(auto upgraded, upgrade_profile_to_v2(db, intent.installation, intent.mode.expected_generation,
                                                  static_cast<std::int64_t>(intent.requested_at), {}, v.checks));
      return upgraded.snapshot.generation;
    }
  }
  // Reached only when the kind holds a value outside the enumerators handled above.
  return profile_error(ProfileErrorKind::Unsupported);
}

// The order matters: the generation is needed for the cutover row, and the reload comes last so
// that it judges the store with every write of this transaction in place.
ProfileResult<std::uint64_t> transaction_body(SqliteConnection& db, const CutoverCommitValues& v) {
  const CutoverIntent& intent = *v.intent;
  BW_TRY(auto generation, cutover_generation(db, v));
  BW_TRY_STATUS(disable_legacy_auto_pricing(db, static_cast<std::int64_t>(intent.requested_at)));
  BW_TRY_STATUS(insert_cutover_row(db, v, generation));
  // The same connection sees its own uncommitted writes, so this proves the new profile loads
  // while a rollback is still possible.
  BW_TRY(auto loaded, load_verified_profile_snapshot(db, intent.installation, {}, v.checks));
  if (loaded.snapshot.generation != generation) return profile_error(ProfileErrorKind::Conflict);
  return generation;
}

}  // namespace

// Reads only, and leaves the mode's work undone. The initialization table is looked for before the
// schema check, so a store holding it is reported as RecoveryRequired whatever its schema looks
// like.
ProfileStatus check_cutover_source_store(SqliteConnection& db, const IdentityBinding& installation,
                                         const CutoverMode& mode) {
  BW_TRY(auto initialization, initialization_table_count(db));
  if (initialization != 0 && mode.kind != CutoverModeKind::SchemaV2)
    return profile_error(ProfileErrorKind::RecoveryRequired);
  BW_TRY(auto native, verify_customer_schema(db, false));
  switch (mode.kind) {
    case CutoverModeKind::AdoptLegacy: {
      if (native) return profile_error(ProfileErrorKind::Conflict);
      // The policies themselves are dropped; what counts is that they can be read, since the
      // commit will have to pause them.
      BW_TRY_STATUS(read_legacy_rig_policies(db));
      return Ok<ProfileError>();
    }
    case CutoverModeKind::SchemaV2: {
      if (!native) return profile_error(ProfileErrorKind::Conflict);
      // Uses the schema-1 loader, because the profile has not been upgraded yet at this point.
      BW_TRY(auto state, load_profile_state_v1(db, installation));
      if (state.snapshot.generation != mode.expected_generation) return profile_error(ProfileErrorKind::Conflict);
      if (mode.expected_generation >= kMaxExpectedGeneration) return profile_error(ProfileErrorKind::Overflow);
      return Ok<ProfileError>();
    }
    case CutoverModeKind::Recutover: {
      if (!native) return profile_error(ProfileErrorKind::Conflict);
      BW_TRY(auto state, load_verified_profile_snapshot(db, installation));
      if (state.snapshot.generation != mode.expected_generation) return profile_error(ProfileErrorKind::Conflict);
      if (mode.expected_generation >= kMaxExpectedGeneration) return profile_error(ProfileErrorKind::Overflow);
      BW_TRY(auto policies, read_legacy_rig_policies(db));
      // With no policy left to pause, a second cutover would have nothing to do.
      if (policies.empty()) return profile_error(ProfileErrorKind::Conflict);
      return Ok<ProfileError>();
    }
  }
  return profile_error(ProfileErrorKind::Unsupported);
}

// Arguments and custody are judged before the write lock is taken, so a bad request never opens a
// transaction. The custody size limits apply to each mode, though only adopt_legacy stores the
// bytes.
StorageResult<std::uint64_t> commit_cutover_transaction(SqliteConnection& db, const CutoverCommitValues& v) {
  if (v.intent == nullptr || v.protection == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  if (v.custody.empty() || v.custody.size() > kMaxCustodyBlobBytes) {
    return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  }
  // The custody bytes become the profile's root of trust: they must open to
  // the intent's installation before anything is written.
  if (v.intent->mode.kind == CutoverModeKind::AdoptLegacy) {
    BW_TRY_STATUS_AS(storage_error, verify_installation_binding(*v.protection, v.custody, v.intent->installation));
  }
  // BEGIN IMMEDIATE takes the write lock at once, so no other writer can change the store between
  // the checks in the body and its writes.
  BW_TRY_AS(storage_error, auto transaction, SqliteTransaction::begin_immediate(db));
  BW_TRY_AS(storage_error, auto generation, transaction_body(db, v));  // the transaction rolls back
  // At this point the writes are complete but uncommitted; a process ending here leaves the store
  // as it was before the transaction.
  fault_point("cutover.before_commit");
  BW_TRY_STATUS_AS(storage_error, transaction.commit());
  return generation;
}

}  // namespace bw
