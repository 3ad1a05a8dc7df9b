/*
 * Builds the checks for the table families beside the profile row and runs them in a fixed order
 * against one snapshot. Most families are read and verified; the context and rental families pass
 * only while their tables do not exist. The price journal replay is the one check that also yields
 * data, the open executions, which reach the caller only if every check passes.
 */
#include "profile/mutation/store_checks.h"

#include <array>
#include <string_view>

#include "profile/automation_checks/native_integrity.h"
#include "profile/controller_tables/controller_tables.h"
#include "profile/economics/economics_journal.h"
#include "profile/price_tables/price_tables.h"
#include "profile/pricing_exchanges/pricing_table.h"

namespace bw {
namespace {

ProfileResult<bool> object_exists(SqliteConnection& db, std::string_view name) {
  auto use = db.statement("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name=?1)");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(name); !bound) return Err{bound.error()};
  auto row = use->step();
  if (!row) return Err{row.error()};
  // SELECT EXISTS yields exactly one row, holding 0 or 1, so a step without a row is an error and
  // not a no.
  if (!*row) return profile_error(ProfileErrorKind::Database);
  auto exists = use->count_column(0);
  if (!exists) return Err{exists.error()};
  return *exists != 0;
}

// The families whose readers this build lacks: their tables must be absent.
ProfileStatus require_absent(SqliteConnection& db, std::span<const std::string_view> tables) {
  for (std::string_view table : tables) {
    auto exists = object_exists(db, table);
    if (!exists) return Err{exists.error()};
    // Existence alone refuses the store: a table with no rows counts too, as does an index, view
    // or trigger of that name.
    if (*exists) return profile_error(ProfileErrorKind::Unsupported);
  }
  return Ok<ProfileError>();
}

constexpr std::array<std::string_view, 2> kContextTables = {"bw_native_context_pending",
                                                            "bw_native_context_history"};
constexpr std::array<std::string_view, 1> kRentalTables = {"bw_native_rental_extensions"};

}  // namespace

StoreChecks profile_store_checks() {
  StoreChecks checks;
  checks.controller_pending = [](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileStatus {
    const ControllerProfileView view{s.generation, s.document.identity, s.document.account_id};
    auto pending = read_pending_controller_operations(db, view);
    if (!pending) return Err{pending.error()};
    return Ok<ProfileError>();
  };
  checks.context_pending = [](SqliteConnection& db, const ProfileSnapshot&) {
    return require_absent(db, kContextTables);
  };
  checks.economics_journal = [](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileStatus {
    // The verifier is loaded for the identity in the document; a failure here ends the check
    // before the journal is read.
    auto verifier = load_installation_verifier(s.document.identity);
    if (!verifier) return Err{verifier.error()};
    return economics::check_economics_journal(
        db, economics::EconomicsSnapshot{s.document.economics_journal_head, s.generation},
        *verifier);
  };
  checks.pricing_table = [](SqliteConnection& db, const ProfileSnapshot& s) {
    return check_pricing_table(db, s.generation);
  };
  checks.rental_extensions = [](SqliteConnection& db, const ProfileSnapshot&) {
    return require_absent(db, kRentalTables);
  };
  checks.price_journal = [](SqliteConnection& db, const ProfileSnapshot& s) {
    const auto& head = s.document.provider_price_journal_head;
    // The view points into the snapshot, with null for a document without a journal head, so it
    // must not outlive s.
    return verify_price_journal_replay(
        db, PriceJournalSnapshot{s.generation, head ? &*head : nullptr, &s.document.identity});
  };
  checks.native_tables = [](SqliteConnection& db, const ProfileSnapshot& s) {
    return verify_native_table_integrity(db, s.generation);
  };
  return checks;
}

// Stops at the first failure and returns its error. All seven members are called without asking
// whether they are set, so a caller with its own StoreChecks must fill each one.
ProfileResult<std::vector<OpenPriceExecution>> verify_profile_store(SqliteConnection& connection,
                                                                    const ProfileSnapshot& snapshot,
                                                                    const StoreChecks& checks) {
  for (const FamilyCheck* check :
       {&checks.controller_pending, &checks.context_pending, &checks.economics_journal,
        &checks.pricing_table, &checks.rental_extensions}) {
    if (auto passed = (*check)(connection, snapshot); !passed) return Err{passed.error()};
  }
  auto executions = checks.price_journal(connection, snapshot);
  if (!executions) return Err{executions.error()};
  // Runs after the replay, whose executions are held back until this last check passes too.
  if (auto passed = checks.native_tables(connection, snapshot); !passed) {
    return Err{passed.error()};
  }
  return executions;
}

}  // namespace bw
