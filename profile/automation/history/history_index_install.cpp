/*
 * Adds one index to a live customer database in two stages: a reference image and a safety copy
 * are taken first, then a single transaction creates the index between two comparisons with that
 * same reference. Each later step depends on the earlier ones, so the order must stay as it is.
 * The public function wraps the work with the lock confirmation and the handling of trust.
 */
#include "profile/automation/history/history_index_install.h"

#include "profile/automation/safety_copy/safety_copy.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/listed_schema.h"
#include "profile/store/schema/native_schema.h"

namespace bw {
namespace {

// Compares the whole reloaded image with the reference. `otherwise` is used only for a difference;
// a load that fails returns its own error.
ProfileStatus same_profile(SqliteConnection& connection, const VerifiedProfileLoad& load, const ProfileImage& reference,
                           ProfileErrorKind otherwise) {
  BW_TRY(auto loaded, load(connection));
  if (!(loaded == reference)) return profile_error(otherwise);
  return Ok<ProfileError>();
}

ProfileResult<std::optional<std::string>> install(CustomerDatabase& database, const VerifiedProfileLoad& load,
                                                  std::uint64_t stamp, const Clock& clock) {
  SqliteConnection& connection = database.connection();
  BW_TRY(auto reference, load(connection));
  BW_TRY(auto present, ensure_history_terminal_order_index(connection));
  if (present) return std::optional<std::string>{};

  // The copy is made before the transaction begins, so the profile has to be compared with
  // `reference` again once the transaction is open.
  BW_TRY(auto folder, safety_copy_folder(connection, kSafetyCopyInstallLabel, stamp));
  BW_TRY_STATUS(write_safety_copy(connection, load, folder, clock));
  // Looked up before BEGIN, so that a failed lookup leaves nothing to roll back.
  BW_TRY(auto statement, listed_schema_statement(kHistoryTerminalOrderIndexName));

  // Rolled back on every exit but a successful COMMIT.
  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(connection));
  BW_TRY_STATUS(same_profile(connection, load, reference, ProfileErrorKind::Conflict));
  BW_TRY(auto appeared, ensure_history_terminal_order_index(connection));
  if (appeared) return profile_error(ProfileErrorKind::Conflict);
  BW_TRY_STATUS(connection.execute(statement));
  // Asks the same question as before the statement, now expecting the opposite answer. This and
  // the two checks below come before the commit, so a failure in them still removes the index.
  BW_TRY(auto installed, ensure_history_terminal_order_index(connection));
  if (!installed) return profile_error(ProfileErrorKind::Binding);
  BW_TRY_STATUS(verify_customer_schema(connection, true));
  BW_TRY_STATUS(same_profile(connection, load, reference, ProfileErrorKind::Binding));
  BW_TRY_STATUS(transaction.commit());
  return std::optional<std::string>(std::move(folder));
}

}  // namespace

ProfileResult<std::optional<std::string>> install_history_terminal_order_index(CustomerDatabase& database,
                                                                               const VerifiedProfileLoad& load,
                                                                               std::uint64_t stamp,
                                                                               const Clock& clock) {
  BW_TRY_STATUS(confirm_exclusive_lock(database));
  auto result = install(database, load, stamp, clock);
  // A failed lock confirmation has already returned above and does not pass through here.
  if (!result) distrust_on_failure(database, result.error());
  return result;
}

}  // namespace bw
