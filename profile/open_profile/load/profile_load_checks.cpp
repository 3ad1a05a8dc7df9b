/*
 * Builds the set of callables that the verified load runs over the tables beside the profile row.
 * Each callable narrows the snapshot to the few values its table family needs and passes them to
 * that family's reader or check. The journal replay and the callable that forgets it share one
 * continuity object, which lives as long as any copy of the set.
 */
#include "profile/open_profile/load/profile_load_checks.h"

#include <memory>

#include "profile/automation/checks/native_integrity.h"
#include "profile/controller/controller_tables.h"
#include "profile/context/context_tables.h"
#include "profile/economics/economics_journal.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/price_journal/tables/price_replay_continuity.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/rental_extensions/rental_extensions_table.h"

namespace bw {

// Every call builds a set with a new, empty continuity, even though the process memo is shared. A
// caller that wants later loads to skip an unchanged replay must therefore keep one set and pass
// it again.
ProfileLoadChecks profile_load_checks() { return profile_load_checks(process_price_replay_memo()); }

// `memo` is captured by reference, so it must outlive the returned set and every copy of it.
ProfileLoadChecks profile_load_checks(PriceReplayMemo& memo) {
  ProfileLoadChecks checks;
  checks.controller_operations = [](SqliteConnection& db, const ProfileSnapshot& snapshot,
                                    const InstallationVerifier&)
      -> ProfileResult<std::vector<PendingControllerOperation>> {
    const ControllerProfileView view{snapshot.generation, snapshot.document.identity, snapshot.account_id};
    return read_pending_controller_operations(db, view);
  };
  checks.context_pending = [](SqliteConnection& db, const ProfileSnapshot& snapshot, const InstallationVerifier&) {
    const ContextJournalProfile view{snapshot.generation, snapshot.document.identity, snapshot.context_issuer};
    return read_context_pending(db, view);
  };
  checks.economics_journal = [](SqliteConnection& db, const ProfileSnapshot& snapshot,
                                const InstallationVerifier& verifier) {
    const economics::EconomicsSnapshot view{snapshot.document.economics_journal_head, snapshot.generation};
    return economics::check_economics_journal(db, view, verifier);
  };
  // The anchor and the bounds only: every reader of a pricing row decodes
  // and verifies that row itself, so a load need not decode all 4,096.
  checks.pricing_rows = [](SqliteConnection& db, const ProfileSnapshot& snapshot, const InstallationVerifier&) {
    return check_pricing_table(db, snapshot.generation);
  };
  checks.rental_extensions = [](SqliteConnection& db, const ProfileSnapshot& snapshot,
                                const InstallationVerifier&) {
    const RentalExtensionProfile view{snapshot.generation, snapshot.document.identity};
    return list_pending_rental_extensions(db, view);
  };
  // Each set of checks keeps its own last replay: a handle's loads between
  // commands then skip the replay while nothing at all has changed.
  auto continuity = std::make_shared<PriceReplayContinuity>();
  // The continuity is captured as a shared pointer: copying the set or this callable copies the
  // pointer, so all copies see and update the same kept replay.
  checks.price_journal = [&memo, continuity](SqliteConnection& db, const ProfileSnapshot& snapshot,
                                             const InstallationVerifier&) {
    const auto& head = snapshot.document.provider_price_journal_head;
    // A document without a journal head gives a null pointer here. Both pointers reach into the
    // caller's snapshot, so the view is good only while that snapshot stays in place, which covers
    // this call.
    const PriceJournalSnapshot view{snapshot.generation, head ? &*head : nullptr, &snapshot.document.identity};
    return verify_price_journal_replay(db, view, memo, *continuity);
  };
  // Clears the continuity that price_journal uses, through whichever copy of the set it is called;
  // the memo is left alone.
  checks.forget_replay = [continuity] { continuity->clear(); };
  checks.native_tables = [](SqliteConnection& db, const ProfileSnapshot& snapshot, const InstallationVerifier&) {
    return verify_native_table_integrity(db, snapshot.generation);
  };
  return checks;
}

}  // namespace bw
