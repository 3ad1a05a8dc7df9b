#include "profile/open_profile/mutation/run_profile_mutation.h"

#include <memory>
#include <utility>

#include "profile/controller/controller_tables.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw {
namespace {

// What the verification after the change reads of the families beside the
// row: the new state takes them from there instead of loading again.
struct FamiliesAfter {
  std::vector<PendingControllerOperation> controller_operations;
  std::optional<ContextPending> context_pending;
  std::vector<PendingExtension> rental_extensions;
};

template <class Step, class Keep>
FamilyCheck reading(const Step& step, Keep keep) {
  return [&step, keep = std::move(keep)](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileStatus {
    if (!step) return profile_error(ProfileErrorKind::Binding);
    BW_TRY(auto verifier, load_installation_verifier(s.document.identity));
    BW_TRY(auto read, step(db, s, verifier));
    keep(std::move(read));
    return Ok<ProfileError>();
  };
}

// The store's checks after a change, run with the frame's load checks
// where they read the same family: what they return becomes the new state,
// and the price replay is kept where the frame's loads look for it.
StoreChecks frame_store_checks(const ProfileLoadChecks& load, FamiliesAfter& after) {
  StoreChecks checks = profile_store_checks();
  checks.controller_pending = reading(load.controller_operations, [&after](auto read) {
    after.controller_operations = std::move(read);
  });
  checks.context_pending = reading(load.context_pending, [&after](auto read) { after.context_pending = std::move(read); });
  checks.rental_extensions = reading(load.rental_extensions, [&after](auto read) {
    after.rental_extensions = std::move(read);
  });
  checks.price_journal = [&load](SqliteConnection& db, const ProfileSnapshot& s) -> ProfileResult<PriceExecutionList> {
    if (!load.price_journal) return profile_error(ProfileErrorKind::Binding);
    BW_TRY(auto verifier, load_installation_verifier(s.document.identity));
    return load.price_journal(db, s, verifier);
  };
  return checks;
}

// With checks of the caller's own, the families are read once more with
// the frame's readers after they passed.
ProfileStatus read_families(ProfileWriteContext& frame, const ProfileSnapshot& snapshot, FamiliesAfter& after) {
  BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
  const ProfileLoadChecks& load = frame.checks;
  if (!load.controller_operations || !load.context_pending || !load.rental_extensions) {
    return profile_error(ProfileErrorKind::Binding);
  }
  BW_TRY(auto controller, load.controller_operations(frame.connection, snapshot, verifier));
  BW_TRY(auto context, load.context_pending(frame.connection, snapshot, verifier));
  BW_TRY(auto rentals, load.rental_extensions(frame.connection, snapshot, verifier));
  after = FamiliesAfter{std::move(controller), std::move(context), std::move(rentals)};
  return Ok<ProfileError>();
}

}  // namespace

ProfileMutationStep profile_mutation_step(ProfileMutation mutation, std::optional<StoreChecks> checks) {
  auto shared = std::make_shared<const ProfileMutation>(std::move(mutation));
  return [shared, checks = std::move(checks)](ProfileWriteContext& frame) -> ProfileStatus {
    ProfileSnapshot snapshot = frame.state.snapshot;
    const std::vector<std::uint8_t>& custody_blob = frame.state.custody_blob;
    FamiliesAfter after;
    MutationContext context{
        frame.connection,
        snapshot,
        frame.expected_generation,
        // The binding lives in the custody blob, which a mutation never changes.
        [&frame](const ProfileSnapshot&) { return frame.binding_check(frame.state); },
        [&custody_blob](SqliteConnection& connection, const ProfileSnapshot& next, std::uint64_t expected) {
          return update_profile_row(connection, next, custody_blob, expected);
        },
        checks ? *checks : frame_store_checks(frame.checks, after),
        std::nullopt,
        false};
    BW_TRY_STATUS(apply_profile_mutation(context, *shared));
    if (!context.applied || !context.result) return profile_error(ProfileErrorKind::Binding);
    if (checks) {
      BW_TRY_STATUS(read_families(frame, snapshot, after));
    }
    // The row as stored, read back and validated as every load validates
    // it (a document the load would refuse never commits); the families
    // as the verification after the change read them, in this transaction.
    BW_TRY(auto row, load_verified_profile_row(frame.connection, frame.admission.binding, frame.admission.context));
    if (row.snapshot.generation != snapshot.generation) return profile_conflict();
    frame.state.snapshot = std::move(row.snapshot);
    frame.state.custody_blob = std::move(row.custody_blob);
    frame.state.controller_operations = std::move(after.controller_operations);
    frame.state.context_pending = std::move(after.context_pending);
    frame.state.rental_extensions = std::move(after.rental_extensions);
    frame.state.set_executions(*context.result);
    frame.result = std::move(context.result);
    frame.changed = true;
    return Ok<ProfileError>();
  };
}

ProfileResult<ProfileState> run_checked_profile_write(CustomerDatabase& database,
                                                      const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation,
                                                      std::uint8_t& admitted, EarlierSchemaGuard guard,
                                                      ProfileMutation mutation, const ProfileLoadChecks& checks) {
  return run_checked_profile_write(database, admission, expected_generation, admitted, guard,
                                   profile_mutation_step(std::move(mutation)), checks);
}

}  // namespace bw
