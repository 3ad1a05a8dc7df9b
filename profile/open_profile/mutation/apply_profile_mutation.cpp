/*
 * Carries one change through the document, the profile row and the change's own table, then checks
 * the result. The change is made to the snapshot in memory first; the row is written from that
 * snapshot, and the table write reads the new generation and heads from the same place. Nothing
 * here begins, commits or rolls back a transaction, so an error can leave earlier writes pending
 * on the connection and the snapshot already altered; both are to be dropped together.
 */
#include <type_traits>
#include <utility>

#include "profile/context/context_tables.h"
#include "profile/controller/controller_tables.h"
#include "profile/economics/economics_journal.h"
#include "profile/open_profile/mutation/mutation_context.h"
#include "profile/open_profile/mutation/permit_checks.h"
#include "profile/price_journal/archive/sealed_automation_rows.h"
#include "profile/price_journal/archive/sealed_rows.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/rental_extensions/rental_extensions_table.h"
#include "profile/store/database/profile_generation.h"

namespace bw {
namespace {

// The one table write a mutation kind owns, at the generation it commits.
ProfileStatus apply_table_write(SqliteConnection& db, const ProfileSnapshot& snapshot,
                                const ProfileMutation& mutation) {
  // Already the raised number: the caller increments it before this runs, so a change promised
  // generation 41 writes its table rows with 42.
  const std::uint64_t generation = snapshot.generation;
  // A lambda, so the verifier is loaded just for the pricing kinds, and a failure to load it
  // cannot stop a kind that never needs one.
  auto pricing = [&]() -> ProfileResult<PricingSnapshot> {
    BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
    return PricingSnapshot{verifier, generation};
  };
  const ControllerProfileView controller{generation, snapshot.document.identity,
                                         snapshot.account_id};
  // The document already carries the head after this change.
  const ProfileDocument& document = snapshot.document;
  // Holds pointers into the snapshot's document, so it must not outlive this call. The head
  // pointer is null when the document has no price journal.
  const PriceJournalSnapshot journal{
      generation, document.provider_price_journal_head ? &*document.provider_price_journal_head
                                                       : nullptr,
      &document.identity};
  const RentalExtensionProfile rentals{generation, document.identity};
  const ContextJournalProfile context{generation, document.identity, snapshot.context_issuer};
  return std::visit(
      [&](const auto& m) -> ProfileStatus {
        using T = std::decay_t<decltype(m)>;
        // The decay strips the const reference from the visited type; without it no comparison in
        // this chain would match.
        if constexpr (std::is_same_v<T, WriteAutomation>) {
          return apply_automation_mutation(db, generation, m.write);
        } else if constexpr (std::is_same_v<T, StartPriceJournal>) {
          return create_price_execution_tables(db, journal, m.head);
        } else if constexpr (std::is_same_v<T, AppendPricePhase>) {
          return append_price_execution_phase(db, journal, m.append);
        } else if constexpr (std::is_same_v<T, RotatePriceJournal>) {
          BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
          // Carried entries are handed over just when the rotation names the head it carries from;
          // otherwise the callee gets null.
          BW_TRY_STATUS(retire_sealed_rows(db, generation, m.sealed_head, m.head, m.record, m.archived_pricing,
                                           verifier, m.carried_from ? &m.carried_entries : nullptr));
          // This returns in two cases: the failure itself, or success when the rotation has no
          // span to store. A span numbered 5 beside a record numbered 4 is a Conflict found after
          // both retirements have run, so undoing them rests on the rollback.
          if (auto retired = retire_sealed_automation_rows(db, generation); !retired || !m.span) return retired;
          // Only the segment this rotation seals gets its span here.
          if (m.span->number != m.record.number) return profile_error(ProfileErrorKind::Conflict);
          return insert_archive_span(db, *m.span, verifier);
        } else if constexpr (std::is_same_v<T, RemoveArchiveSegments>) {
          BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
          return insert_archive_removal(db, generation, m.record, verifier);
        } else if constexpr (std::is_same_v<T, SetAsideArchiveSegment>) {
          BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
          return insert_archive_set_aside(db, generation, m.record, verifier);
        } else if constexpr (std::is_same_v<T, AcceptOlderDatabaseRecords>) {
          BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
          return insert_older_database_acceptances(db, generation, m.records, verifier);
        } else if constexpr (std::is_same_v<T, RecordPricingRequest>) {
          BW_TRY(auto s, pricing());
          return insert_pricing_request(db, s, m.pending);
        } else if constexpr (std::is_same_v<T, RecordAutomationPermit>) {
          // The verifier is obtained before either write. The result row and the permit then go in
          // at the same generation, and if the second insert fails the first is still pending
          // until the caller rolls back.
          BW_TRY(auto s, pricing());
          BW_TRY_STATUS(apply_automation_mutation(db, generation, m.write));
          return insert_pricing_request(db, s, m.permit);
        } else if constexpr (std::is_same_v<T, CompletePricingRequest>) {
          BW_TRY(auto s, pricing());
          return store_pricing_completion(db, s, m.pair.pending, m.pair.completed);
        } else if constexpr (std::is_same_v<T, CompletePricingPair>) {
          BW_TRY(auto s, pricing());
          BW_TRY_STATUS(store_pricing_completion(db, s, m.first.pending, m.first.completed));
          return store_pricing_completion(db, s, m.second.pending, m.second.completed);
        } else if constexpr (std::is_same_v<T, RecordEconomicsEvent>) {
          BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
          // The head passed here is the one the document step has just stored, that is, the head
          // after this event and not the one before it.
          return economics::append_economics_event(
              db, economics::EconomicsSnapshot{snapshot.document.economics_journal_head, generation},
              m.records, verifier);
        } else if constexpr (std::is_same_v<T, RecordControllerIntent>) {
          return write_controller_intent(db, controller, m.intent);
        } else if constexpr (std::is_same_v<T, RecordControllerResult>) {
          return write_controller_result(db, controller, m.intent, m.receipt, m.issuer, m.now);
        } else if constexpr (std::is_same_v<T, RecordRentalExtension>) {
          return insert_rental_extension(db, rentals, m.pending);
        } else if constexpr (std::is_same_v<T, CompleteRentalExtension>) {
          return complete_rental_extension(db, rentals, m.pending, m.completed);
        } else if constexpr (std::is_same_v<T, RecordContextPending>) {
          return insert_context_pending(db, context, m.pending);
        } else if constexpr (std::is_same_v<T, CommitContext>) {
          return commit_context_history(db, context, m.completed);
        } else {
          // Presentation, the update preference and the three high-water kinds end here. A new
          // kind without a branch above would also land here and report success without touching a
          // table.
          return Ok<ProfileError>();  // a document-only change
        }
      },
      mutation);
}

}  // namespace

// Takes the mutation by value and holds it as const, so the permit check, the document step and
// the table write all see the same record. On failure the result stays empty and applied is not
// set.
ProfileStatus apply_profile_mutation(MutationContext& context, ProfileMutation mutation) {
  const ProfileMutation consumed = std::move(mutation);
  ProfileSnapshot& snapshot = context.snapshot;
  // 1-2: a used context, then the generation the operation was promised.
  if (context.result) return profile_error(ProfileErrorKind::Conflict);
  const std::uint64_t expected = context.expected_generation;
  // Also turns away a context whose earlier attempt failed after the generation was raised, since
  // its snapshot is then one ahead of the promise.
  if (snapshot.generation != expected) return profile_error(ProfileErrorKind::Conflict);
  // The next generation must stay below the limit. If the limit were 100, 98 would be the last
  // accepted value and would write 99, while 99 is refused.
  if (expected >= kGenerationLimit - 1) return profile_error(ProfileErrorKind::Overflow);
  // 3: the permit's own checks.
  if (const auto* permit = std::get_if<RecordAutomationPermit>(&consumed)) {
    // Runs while the snapshot still has the stored generation, because the check reads existing
    // rows with that number. After the increment below it would ask for a generation not yet
    // written.
    BW_TRY_STATUS(check_automation_permit(context.connection, snapshot, *permit));
  }
  // 4-6: the document, the installation binding, the row at g + 1.
  BW_TRY_STATUS(apply_document_mutation(consumed, snapshot.document));
  // A context without its binding check or row writer is refused, never
  // applied unchecked.
  if (!context.binding_check || !context.write_profile_row) {
    return profile_error(ProfileErrorKind::Binding);
  }
  // Placed after the document step so that it judges the document about to be stored, and before
  // the first write.
  BW_TRY_STATUS(context.binding_check(snapshot));
  // The writer needs both numbers: with 41 expected, the snapshot says 42 and the row is replaced
  // only where it still holds 41.
  snapshot.generation = expected + 1;
  BW_TRY_STATUS(context.write_profile_row(context.connection, snapshot, expected));
  // 7: the table write.
  BW_TRY_STATUS(apply_table_write(context.connection, snapshot, consumed));
  // 8: every family verified again inside the transaction.
  BW_TRY(auto executions, verify_profile_store(context.connection, snapshot, context.checks));
  // 9.
  context.result = std::move(executions);
  // Set last, so a failure in any step above cannot leave the context looking ready to commit.
  context.applied = true;
  return Ok<ProfileError>();
}

}  // namespace bw
