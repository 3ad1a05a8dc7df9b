/*
 * Gathers one check for each journal and table family and runs them as a set on a single
 * connection and snapshot. profile_store_checks wraps each family's reader in a lambda that picks
 * from the snapshot the fields that reader takes, so verify_profile_store can call them all alike.
 * A run first refuses a set with an empty callable, then goes through five checks, the price
 * journal replay and the native table check. The list the replay built reaches the caller only
 * when the native table check has passed too.
 */
#include "profile/open_profile/mutation/store_checks.h"

#include <initializer_list>


#include "profile/automation/checks/native_integrity.h"
#include "profile/context/context_tables.h"
#include "profile/controller/controller_tables.h"
#include "profile/economics/economics_journal.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/rental_extensions/rental_extensions_table.h"

namespace bw {

StoreChecks profile_store_checks() {
  StoreChecks checks;
  checks.controller_pending = [](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileStatus {
    const ControllerProfileView view{s.generation, s.document.identity, s.account_id};
    // Only the outcome of the read counts: an error is passed on, and anything it returns on
    // success is dropped.
    BW_TRY_STATUS(read_pending_controller_operations(db, view));
    return Ok<ProfileError>();
  };
  checks.context_pending = [](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileStatus {
    BW_TRY_STATUS(read_context_pending(
        db, ContextJournalProfile{s.generation, s.document.identity, s.context_issuer}));
    return Ok<ProfileError>();
  };
  checks.economics_journal = [](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileStatus {
    // The verifier is loaded on each run, so a failure to load it fails this family before its
    // journal is read.
    BW_TRY(auto verifier, load_installation_verifier(s.document.identity));
    return economics::check_economics_journal(
        db, economics::EconomicsSnapshot{s.document.economics_journal_head, s.generation},
        verifier);
  };
  checks.pricing_table = [](SqliteConnection& db, const ProfileSnapshot& s) {
    return check_pricing_table(db, s.generation);
  };
  checks.rental_extensions = [](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileStatus {
    BW_TRY_STATUS(list_pending_rental_extensions(
        db, RentalExtensionProfile{s.generation, s.document.identity}));
    return Ok<ProfileError>();
  };
  checks.price_journal = [](SqliteConnection& db, const ProfileSnapshot& s) {
    const auto& head = s.document.provider_price_journal_head;
    // The replay gets pointers into the snapshot, with null standing for a profile without a price
    // journal head, so the snapshot has to outlive this call.
    return verify_shared_price_journal_replay(
        db, PriceJournalSnapshot{s.generation, head ? &*head : nullptr, &s.document.identity});
  };
  checks.native_tables = [](SqliteConnection& db, const ProfileSnapshot& s) {
    return verify_native_table_integrity(db, s.generation);
  };
  return checks;
}

ProfileResult<PriceExecutionList> verify_profile_store(SqliteConnection& connection,
                                                       const ProfileSnapshot& snapshot, const StoreChecks& checks) {
  // price_journal can't join this list because it returns a list rather than a status; it gets its
  // own test below.
  const std::initializer_list<const FamilyCheck*> families = {
      &checks.controller_pending, &checks.context_pending, &checks.economics_journal,
      &checks.pricing_table, &checks.rental_extensions, &checks.native_tables};
  // A family left without its check fails the write rather than pass unread.
  for (const FamilyCheck* check : families) {
    // Calling an empty std::function throws, so an unset check becomes a Binding error here,
    // before the first check has run.
    if (!*check) return profile_error(ProfileErrorKind::Binding);
  }
  if (!checks.price_journal) return profile_error(ProfileErrorKind::Binding);
  // native_tables is tested above but left out of this loop, because it runs after the replay.
  for (const FamilyCheck* check : {&checks.controller_pending, &checks.context_pending,
                                   &checks.economics_journal, &checks.pricing_table,
                                   &checks.rental_extensions}) {
    BW_TRY_STATUS((*check)(connection, snapshot));
  }
  BW_TRY(auto executions, checks.price_journal(connection, snapshot));
  BW_TRY_STATUS(checks.native_tables(connection, snapshot));
  return executions;
}

}  // namespace bw
