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

Err<StorageError> recovery_required() { return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired}); }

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
  auto count = schema_object_count(db);
  if (!count) return Err{count.error()};
  if (*count != 0) return profile_error(ProfileErrorKind::RecoveryRequired);
  for (const auto statement : earlier_schema_statements()) {
    if (auto run = db.execute(statement); !run) return run;
  }
  const auto profile_table = schema_statement("bw_native_profile");
  const auto initialization_table = schema_statement("bw_native_initialization");
  if (profile_table.empty() || initialization_table.empty()) return profile_error(ProfileErrorKind::Database);
  if (auto run = db.execute(profile_table); !run) return run;
  if (auto run = create_native_tables(db, std::nullopt); !run) return run;
  if (auto run = db.execute(initialization_table); !run) return run;
  auto document = serialize_profile_document(new_profile_document(intent.installation));
  if (!document) return profile_error(ProfileErrorKind::Corrupt);
  {
    auto insert = db.statement("INSERT INTO bw_native_profile VALUES(1,?3,0,?1,?2)");
    if (!insert) return Err{insert.error()};
    if (auto b = insert->bind(1, std::string_view(*document)); !b) return b;
    if (auto b = insert->bind_blob(2, custody_blob); !b) return b;
    if (auto b = insert->bind(3, static_cast<std::int64_t>(kProfileSchemaVersion)); !b) return b;
    if (auto r = insert->run(); !r) return r;
  }
  auto row = db.statement("INSERT INTO bw_native_initialization VALUES(1,1,?1,?2,?3,'not_configured')");
  if (!row) return Err{row.error()};
  if (auto b = row->bind_all(std::string_view(intent.attempt), intent_sha256,
                             std::string_view(intent.installation.installation_id));
      !b) {
    return b;
  }
  return row->run();
}

}  // namespace

ProfileResult<std::uint64_t> schema_object_count(SqliteConnection& db) {
  auto count = count_schema_objects(db);
  if (!count) return Err{count.error()};
  if (!*count) return profile_error(ProfileErrorKind::Database);
  return **count;
}

StorageStatus create_native_store(CustomerDatabase& store, const UserProtection& protection,
                                  const InitializationIntent& intent, std::string_view intent_sha256) {
  const std::string folder = store.directory().final_path();
  if (auto entries = check_initialization_folder_entries(folder, true); !entries) return entries;
  if (auto credentials = require_no_credential_files(folder); !credentials) return credentials;
  auto custody_blob = check_protected_identity(protection, intent);
  if (!custody_blob) return Err{custody_blob.error()};
  return write_store_once(store, "initialization: store filled", [&](SqliteConnection& db) {
    return fill_native_store(db, intent, intent_sha256, *custody_blob);
  });
}

StorageResult<bool> read_initialization_row(CustomerDatabase& store, const InitializationIntent& intent,
                                            std::string_view intent_sha256) {
  SqliteConnection& db = store.connection();
  auto schema = verify_customer_schema(db, true);
  if (!schema) return recovery_required();
  {
    auto count = db.statement("SELECT count(*) FROM bw_native_initialization");
    if (!count || !count->step_row()) return recovery_required();
    auto rows = count->count_column(0);
    if (!rows || *rows != 1) return recovery_required();
  }
  auto row = db.statement(
      "SELECT schema_version,attempt,intent_sha256,installation_id,credential_state FROM "
      "bw_native_initialization WHERE id=1 AND typeof(schema_version)='integer' AND typeof(attempt)='text' AND "
      "length(attempt)=32 AND typeof(intent_sha256)='text' AND length(intent_sha256)=64 AND "
      "typeof(installation_id)='text' AND length(installation_id)=64 AND typeof(credential_state)='text' AND "
      "length(credential_state)<=16");
  if (!row) return recovery_required();
  auto found = row->step();
  if (!found || !*found) return recovery_required();
  auto version = row->u32_column(0);
  auto attempt = row->text_column(1);
  auto digest = row->text_column(2);
  auto installation = row->text_column(3);
  auto state = row->text_column(4);
  if (!version || !attempt || !digest || !installation || !state) return recovery_required();
  if (*version != 1 || *attempt != intent.attempt || *digest != intent_sha256 ||
      *installation != intent.installation.installation_id) {
    return recovery_required();
  }
  if (*state == "selected") return true;
  if (*state == "not_configured") return false;
  return recovery_required();
}

}  // namespace bw
