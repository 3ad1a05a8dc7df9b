#include "profile/open_profile/initialization/native_store_creation.h"

#include <string>

#include "profile/documents/profile_document.h"
#include "profile/open_profile/initialization/folder_checks.h"
#include "profile/open_profile/initialization/store_write.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/native_schema.h"
#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

// The statement text the schema check compares against, so the two can
// never disagree.
std::string_view schema_statement(std::string_view name) {
  for (const auto& object : expected_customer_schema()) {
    if (object.name == name && object.sql) return *object.sql;
  }
  return {};
}

// Runs inside the open transaction; any failure leaves the rollback to the
// caller.
ProfileStatus fill_native_store(SqliteConnection& db, const InitializationIntent& intent,
                                std::string_view intent_sha256, std::span<const std::uint8_t> custody_blob) {
  BW_TRY(auto count, schema_object_count(db));
  if (count != 0) return profile_error(ProfileErrorKind::RecoveryRequired);
  for (const auto statement : earlier_schema_statements()) {
    BW_TRY_STATUS(db.execute(statement));
  }
  const auto profile_table = schema_statement("bw_native_profile");
  const auto initialization_table = schema_statement("bw_native_initialization");
  if (profile_table.empty() || initialization_table.empty()) return profile_error(ProfileErrorKind::Database);
  BW_TRY_STATUS(db.execute(profile_table));
  BW_TRY_STATUS(create_native_tables(db, std::nullopt));
  BW_TRY_STATUS(db.execute(initialization_table));
  auto document = serialize_profile_document(new_profile_document(intent.installation));
  if (!document) return profile_error(ProfileErrorKind::Corrupt);
  {
    BW_TRY(auto insert, db.statement("INSERT INTO bw_native_profile VALUES(1,?3,0,?1,?2)"));
    BW_TRY_STATUS(insert.bind(1, std::string_view(*document)));
    BW_TRY_STATUS(insert.bind(2, custody_blob));
    BW_TRY_STATUS(insert.bind(3, std::int64_t{kProfileSchemaVersion}));
    BW_TRY_STATUS(insert.run());
  }
  BW_TRY(auto row, db.statement("INSERT INTO bw_native_initialization VALUES(1,1,?1,?2,?3,'not_configured')"));
  BW_TRY_STATUS(row.bind_all(std::string_view(intent.attempt), intent_sha256,
                              std::string_view(intent.installation.installation_id)));
  return row.run();
}

}  // namespace

ProfileResult<std::uint64_t> schema_object_count(SqliteConnection& db) {
  BW_TRY(auto count, count_schema_objects(db));
  if (!count) return profile_error(ProfileErrorKind::Database);
  return *count;
}

StorageStatus create_native_store(CustomerDatabase& store, const UserProtection& protection,
                                  const InitializationIntent& intent, std::string_view intent_sha256) {
  const std::string folder = store.directory().final_path();
  BW_TRY_STATUS(check_initialization_folder_entries(folder, true));
  BW_TRY_STATUS(require_no_credential_files(folder));
  BW_TRY(auto custody_blob, check_protected_identity(protection, intent));
  return write_store_once(store, "initialization: store filled", [&](SqliteConnection& db) {
    return fill_native_store(db, intent, intent_sha256, custody_blob);
  });
}

StorageResult<bool> read_initialization_row(CustomerDatabase& store, const InitializationIntent& intent,
                                            std::string_view intent_sha256) {
  SqliteConnection& db = store.connection();
  auto schema = verify_customer_schema(db, true);
  if (!schema) return storage_recovery_required();
  {
    auto count = db.statement("SELECT count(*) FROM bw_native_initialization");
    if (!count || !count->step_row()) return storage_recovery_required();
    auto rows = count->count_column(0);
    if (!rows || *rows != 1) return storage_recovery_required();
  }
  auto row = db.statement(
      "SELECT schema_version,attempt,intent_sha256,installation_id,credential_state FROM "
      "bw_native_initialization WHERE id=1 AND typeof(schema_version)='integer' AND typeof(attempt)='text' AND "
      "length(attempt)=32 AND typeof(intent_sha256)='text' AND length(intent_sha256)=64 AND "
      "typeof(installation_id)='text' AND length(installation_id)=64 AND typeof(credential_state)='text' AND "
      "length(credential_state)<=16");
  if (!row) return storage_recovery_required();
  auto found = row->step();
  if (!found || !*found) return storage_recovery_required();
  auto version = row->u32_column(0);
  auto attempt = row->text_column(1);
  auto digest = row->text_column(2);
  auto installation = row->text_column(3);
  auto state = row->text_column(4);
  if (!version || !attempt || !digest || !installation || !state) return storage_recovery_required();
  if (*version != 1 || *attempt != intent.attempt || *digest != intent_sha256 ||
      *installation != intent.installation.installation_id) {
    return storage_recovery_required();
  }
  if (*state == "selected") return true;
  if (*state == "not_configured") return false;
  return storage_recovery_required();
}

}  // namespace bw
