#include "profile/automation/history/history_index_install.h"

#include "profile/automation/safety_copy/safety_copy.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/listed_schema.h"
#include "profile/store/schema/native_schema.h"

namespace bw {
namespace {

ProfileStatus same_profile(SqliteConnection& connection, const VerifiedProfileLoad& load, const ProfileImage& reference,
                           ProfileErrorKind otherwise) {
  auto loaded = load(connection);
  if (!loaded) return Err{loaded.error()};
  if (!(*loaded == reference)) return profile_error(otherwise);
  return Ok<ProfileError>();
}

ProfileResult<std::optional<std::string>> install(CustomerDatabase& database, const VerifiedProfileLoad& load,
                                                  std::uint64_t stamp, const Clock& clock) {
  SqliteConnection& connection = database.connection();
  auto reference = load(connection);
  if (!reference) return Err{reference.error()};
  auto present = ensure_history_terminal_order_index(connection);
  if (!present) return Err{present.error()};
  if (*present) return std::optional<std::string>{};

  auto folder = safety_copy_folder(connection, kSafetyCopyInstallLabel, stamp);
  if (!folder) return Err{folder.error()};
  if (auto copied = write_safety_copy(connection, load, *folder, clock); !copied) return Err{copied.error()};
  auto statement = listed_schema_statement(kHistoryTerminalOrderIndexName);
  if (!statement) return Err{statement.error()};

  // Rolled back on every exit but a successful COMMIT.
  auto transaction = SqliteTransaction::begin_immediate(connection);
  if (!transaction) return Err{transaction.error()};
  if (auto same = same_profile(connection, load, *reference, ProfileErrorKind::Conflict); !same) {
    return Err{same.error()};
  }
  auto appeared = ensure_history_terminal_order_index(connection);
  if (!appeared) return Err{appeared.error()};
  if (*appeared) return profile_error(ProfileErrorKind::Conflict);
  if (auto created = connection.execute(*statement); !created) return Err{created.error()};
  auto installed = ensure_history_terminal_order_index(connection);
  if (!installed) return Err{installed.error()};
  if (!*installed) return profile_error(ProfileErrorKind::Binding);
  if (auto schema = verify_customer_schema(connection, true); !schema) return Err{schema.error()};
  if (auto same = same_profile(connection, load, *reference, ProfileErrorKind::Binding); !same) {
    return Err{same.error()};
  }
  if (auto committed = transaction->commit(); !committed) return Err{committed.error()};
  return std::optional<std::string>(std::move(*folder));
}

}  // namespace

ProfileResult<std::optional<std::string>> install_history_terminal_order_index(CustomerDatabase& database,
                                                                               const VerifiedProfileLoad& load,
                                                                               std::uint64_t stamp,
                                                                               const Clock& clock) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  auto result = install(database, load, stamp, clock);
  if (!result) distrust_on_failure(database, result.error());
  return result;
}

}  // namespace bw
