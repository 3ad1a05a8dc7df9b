/*
 * Builds the set of callbacks that examine the side tables of a profile during its load. Each
 * callback receives the connection, the snapshot and the installation verifier, narrows the
 * snapshot to the small view its table's checker needs, and passes the checker's error on. Two
 * tables have no checker here, so a row in either one refuses the load instead of being read. The
 * callbacks share no state except the price replay memo, which the caller supplies.
 */
#include "profile/store/profile_load_checks.h"

#include <string_view>

#include "profile/automation_checks/native_integrity.h"
#include "profile/economics/economics_journal.h"
#include "profile/price_tables/price_tables.h"
#include "profile/pricing_exchanges/pricing_table.h"

namespace bw {
namespace {

// Whether the table holds a row; absent tables hold none. The two texts are
// fixed: no name is ever taken from stored data.
ProfileResult<bool> table_has_rows(SqliteConnection& db, std::string_view exists_sql, std::string_view rows_sql) {
  // SQLite fails to prepare a SELECT on a table that does not exist, so sqlite_master is asked
  // first and the second statement is prepared only after a row came back.
  auto exists = db.statement(exists_sql);
  if (!exists) return Err{exists.error()};
  auto found = exists->step();
  if (!found) return Err{found.error()};
  if (!*found) return false;
  auto rows = db.statement(rows_sql);
  if (!rows) return Err{rows.error()};
  auto row = rows->step();
  if (!row) return Err{row.error()};
  return *row;
}

// An absent table and an empty one both pass; a single row is enough for Unsupported.
ProfileStatus refuse_unverifiable_rows(SqliteConnection& db, std::string_view exists_sql, std::string_view rows_sql) {
  auto rows = table_has_rows(db, exists_sql, rows_sql);
  if (!rows) return Err{rows.error()};
  if (*rows) return profile_error(ProfileErrorKind::Unsupported);
  return Ok<ProfileError>();
}

}  // namespace

// The memo is captured by reference, so it must outlive the returned checks and every copy of
// them.
ProfileLoadChecks profile_load_checks(PriceReplayMemo& memo) {
  ProfileLoadChecks checks;
  checks.controller_operations = [](SqliteConnection& db, const ProfileSnapshot& snapshot,
                                    const InstallationVerifier&)
      -> ProfileResult<std::vector<PendingControllerOperation>> {
    const ControllerProfileView view{snapshot.generation, snapshot.document.identity, std::nullopt};
    return read_pending_controller_operations(db, view);
  };
  checks.context_pending = [](SqliteConnection& db, const ProfileSnapshot&,
                              const InstallationVerifier&) -> ProfileResult<std::optional<ContextPending>> {
    auto refused = refuse_unverifiable_rows(
        db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_context_pending'",
        "SELECT 1 FROM bw_native_context_pending LIMIT 1");
    if (!refused) return Err{refused.error()};
    // No row exists once the refusal has passed, so nothing pending is the true answer and not a
    // default that hides data.
    return std::optional<ContextPending>{};
  };
  checks.economics_journal = [](SqliteConnection& db, const ProfileSnapshot& snapshot,
                                const InstallationVerifier& verifier) {
    const economics::EconomicsSnapshot view{snapshot.document.economics_journal_head, snapshot.generation};
    return economics::check_economics_journal(db, view, verifier);
  };
  checks.pricing_rows = [](SqliteConnection& db, const ProfileSnapshot& snapshot,
                           const InstallationVerifier& verifier) -> ProfileStatus {
    // Only success or failure matters here; whatever the verification yields on success is
    // dropped.
    auto verified = verify_pricing_table(db, PricingSnapshot{verifier, snapshot.generation});
    if (!verified) return Err{verified.error()};
    return Ok<ProfileError>();
  };
  checks.rental_extensions = [](SqliteConnection& db, const ProfileSnapshot&,
                                const InstallationVerifier&) -> ProfileResult<std::vector<PendingExtension>> {
    auto refused = refuse_unverifiable_rows(
        db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_rental_extensions'",
        "SELECT 1 FROM bw_native_rental_extensions LIMIT 1");
    if (!refused) return Err{refused.error()};
    // As with the pending context, the empty list is reached only when the table is missing or has
    // no rows.
    return std::vector<PendingExtension>{};
  };
  checks.price_journal = [&memo](SqliteConnection& db, const ProfileSnapshot& snapshot,
                                 const InstallationVerifier&) {
    const auto& head = snapshot.document.provider_price_journal_head;
    // The head is optional in the document, so a missing one becomes a null pointer. Both pointers
    // refer into the snapshot, so the view must not be kept beyond this call.
    const PriceJournalSnapshot view{snapshot.generation, head ? &*head : nullptr, &snapshot.document.identity};
    return verify_price_journal_replay(db, view, memo);
  };
  checks.native_tables = [](SqliteConnection& db, const ProfileSnapshot& snapshot, const InstallationVerifier&) {
    return verify_native_table_integrity(db, snapshot.generation);
  };
  return checks;
}

}  // namespace bw
