#include "profile/open_profile/initialization/selection_row.h"

#include <string>

#include "core/util/hex.h"
#include "profile/documents/profile_document_load.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/native_store_creation.h"
#include "profile/open_profile/initialization/store_write.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

std::string_view selection_table_statement() {
  for (const auto& object : expected_customer_schema()) {
    if (object.name == "bw_native_credential_selection" && object.sql) return *object.sql;
  }
  return {};
}

// The verified profile of `installation` whose custody blob opens for it.
ProfileResult<ProfileState> load_bound_profile(CustomerDatabase& store, const UserProtection& protection,
                                               const IdentityBinding& installation) {
  BW_TRY(auto state, load_verified_profile(store.connection(), installation));
  BW_TRY_STATUS(verify_installation_binding(protection, state.custody_blob, installation));
  return state;
}

ProfileStatus run_first_selection(CustomerDatabase& store, const UserProtection& protection,
                                  const SelectionIntent& intent, std::string_view intent_sha256,
                                  std::string_view initialization_sha256) {
  SqliteConnection& db = store.connection();
  BW_TRY(auto state, load_bound_profile(store, protection, intent.installation));
  if (state.snapshot.generation != intent.expected_generation) return profile_conflict();
  if (intent.expected_generation > kMaxPreparedSelectionGeneration) return profile_error(ProfileErrorKind::Overflow);
  {
    BW_TRY(auto s1, db.statement(
        "UPDATE bw_native_initialization SET credential_state='selected'\n"
        "            WHERE id=1 AND schema_version=1 AND attempt=?1 AND intent_sha256=?2\n"
        "            AND installation_id=?3 AND credential_state='not_configured'"));
    BW_TRY_STATUS(s1.bind_all(std::string_view(intent.initialization_attempt), initialization_sha256,
                               std::string_view(intent.installation.installation_id)));
    BW_TRY_STATUS(s1.run());
    if (db.changes() != 1) return profile_error(ProfileErrorKind::Binding);
  }
  const auto table = selection_table_statement();
  if (table.empty()) return profile_error(ProfileErrorKind::Database);
  BW_TRY_STATUS(db.execute(table));
  {
    BW_TRY(auto s3, db.statement("INSERT INTO bw_native_credential_selection VALUES(1,1,?1,?2,?3)"));
    BW_TRY_STATUS(s3.bind_all(std::string_view(intent.attempt), intent_sha256, intent.expected_generation + 1));
    BW_TRY_STATUS(s3.run());
  }
  BW_TRY(auto s4, db.statement("UPDATE bw_native_profile SET generation=generation+1 WHERE id=1 AND generation=?1"));
  BW_TRY_STATUS(s4.bind_all(intent.expected_generation));
  BW_TRY_STATUS(s4.run());
  if (db.changes() != 1) return profile_conflict();
  return Ok<ProfileError>();
}

}  // namespace

StorageResult<std::optional<SelectionMarker>> read_credential_selection_row(CustomerDatabase& store) {
  BW_TRY(auto exists, credential_selection_table_exists(store));
  if (!exists) return std::optional<SelectionMarker>{};
  SqliteConnection& db = store.connection();
  {
    BW_TRY_AS(storage_error, auto count, db.statement("SELECT count(*) FROM bw_native_credential_selection"));
    BW_TRY_STATUS_AS(storage_error, count.step_row());
    BW_TRY_AS(storage_error, auto rows, count.count_column(0));
    if (rows != 1) return storage_recovery_required();
  }
  BW_TRY_AS(storage_error, auto row, db.statement(
      "SELECT schema_version,attempt,intent_sha256,committed_generation FROM bw_native_credential_selection\n"
      "        WHERE id=1 AND typeof(schema_version)='integer' AND typeof(attempt)='text' AND length(attempt)=32\n"
      "        AND typeof(intent_sha256)='text' AND length(intent_sha256)=64 AND "
      "typeof(committed_generation)='integer'"));
  BW_TRY_AS(storage_error, auto found, row.step());
  if (!found) return storage_error(ProfileError{ProfileErrorKind::Database});
  auto version = row.int64_column(0);
  auto attempt = row.text_column(1);
  auto digest = row.text_column(2);
  auto generation = row.int64_column(3);
  if (!version || !attempt || !digest || !generation) return storage_error(ProfileError{ProfileErrorKind::Database});
  if (*version != 1 || !is_lower_hex(*attempt, 32) || !is_lower_hex(*digest, 64) || *generation < 1 ||
      static_cast<std::uint64_t>(*generation) > kMaxSelectionGeneration) {
    return storage_recovery_required();
  }
  return std::optional<SelectionMarker>{
      SelectionMarker{std::move(*attempt), std::move(*digest), static_cast<std::uint64_t>(*generation)}};
}

StorageResult<ProfileSnapshot> readmit_before_credential_selection(CustomerDatabase& store,
                                                                   const UserProtection& protection,
                                                                   const InitializationIntent& initialization,
                                                                   std::string_view initialization_sha256,
                                                                   std::uint64_t expected_generation) {
  BW_TRY(auto selected, read_initialization_row(store, initialization, initialization_sha256));
  if (selected) return storage_recovery_required();
  BW_TRY(auto table, credential_selection_table_exists(store));
  if (table) return storage_recovery_required();
  BW_TRY_AS(storage_error, auto state, load_verified_profile(store.connection(), initialization.installation));
  BW_TRY_STATUS_AS(storage_error, verify_installation_binding(protection, state.custody_blob, initialization.installation));
  if (state.snapshot.generation != expected_generation) return storage_error(ProfileError{ProfileErrorKind::Conflict});
  if (expected_generation > kMaxPreparedSelectionGeneration) {
    return storage_error(ProfileError{ProfileErrorKind::Overflow});
  }
  return std::move(state.snapshot);
}

StorageStatus verify_credential_selection_row(CustomerDatabase& store, const UserProtection& protection,
                                              const SelectionIntent& intent, std::string_view intent_sha256) {
  BW_TRY(auto row, read_credential_selection_row(store));
  if (!row) return storage_recovery_required();
  const SelectionMarker& marker = *row;
  if (marker.attempt != intent.attempt || marker.intent_sha256 != intent_sha256 ||
      marker.committed_generation != intent.expected_generation + 1) {
    return storage_recovery_required();
  }
  // The row alone: the profile's side records verify only against the
  // snapshot context of the handle (the signed-in account and the service's
  // issuer), which this admission check does not hold; every body's own load
  // checks them with it.
  BW_TRY_STATUS_AS(storage_error, verify_customer_schema(store.connection(), true));
  BW_TRY_AS(storage_error, auto profile_row, load_profile_row(store.connection(), intent.installation));
  if (profile_row.generation < marker.committed_generation) return storage_recovery_required();
  BW_TRY_STATUS_AS(storage_error, verify_installation_binding(protection, profile_row.custody_blob, intent.installation));
  return Ok<StorageError>();
}

StorageStatus record_first_credential_selection(CustomerDatabase& store, const UserProtection& protection,
                                                const SelectionIntent& intent, std::string_view intent_sha256,
                                                std::string_view initialization_sha256) {
  return write_store_once(store, "selection: row written", [&](SqliteConnection&) {
    return run_first_selection(store, protection, intent, intent_sha256, initialization_sha256);
  });
}

}  // namespace bw
