/*
 * Runs a caller's row writes as one immediate transaction under the exclusive lock and returns
 * every failure as a storage error.
 */
#include "profile/open_profile/initialization/store_write.h"

#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/database/customer_database.h"
#include "profile/store/errors/fault_point.h"

namespace bw {

StorageStatus write_store_once(CustomerDatabase& store, std::string_view written_point,
                               const std::function<ProfileStatus(SqliteConnection&)>& body) {
  BW_TRY_STATUS_AS(storage_error, confirm_exclusive_lock(store));
  SqliteConnection& db = store.connection();
  auto transaction = SqliteTransaction::begin_immediate(db);
  if (!transaction) {
    store.distrust();
    return storage_error(transaction.error());
  }
  auto done = body(db);
  if (done) fault_point(written_point);
  // `done` carries a body's failure past this line, so a failed body skips the commit and shares
  // the one rollback below with a failed commit.
  if (done) done = transaction->commit();
  if (!done) {
    transaction->rollback();
    distrust_on_failure(store, done.error());
    return storage_error(done.error());
  }
  return Ok<StorageError>();
}

}  // namespace bw
