#include "profile/open_profile/load/checked_profile_write.h"

#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/price_journal/tables/price_replay_frame.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/store/database/profile_generation.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/schema/legacy_policies.h"

namespace bw {
namespace {

ProfileStatus refuse_earlier_schema_pricing(SqliteConnection& connection) {
  BW_TRY(auto legacy, read_legacy_rig_policies(connection));
  if (!legacy.empty()) return profile_error(ProfileErrorKind::CutoverRequired);
  return Ok<ProfileError>();
}

// A replay kept inside a transaction that did not commit proves nothing.
void forget_kept_replay(const ProfileLoadChecks& checks) {
  if (checks.forget_replay) checks.forget_replay();
}

ProfileResult<ProfileState> write_in_transaction(SqliteConnection& connection, const ProfileAdmission& admission,
                                                 std::uint64_t expected_generation, std::uint8_t& admitted,
                                                 const ProfileMutationStep& step, const ProfileLoadChecks& checks) {
  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(connection));
  BW_TRY(auto loaded, load_verified_profile(connection, admission.binding, admission.context, checks));
  auto binding_check = [&admission](const ProfileState& state) -> ProfileStatus {
    if (admission.protection == nullptr) return profile_error(ProfileErrorKind::Binding);
    return verify_installation_binding(*admission.protection, state.custody_blob, admission.binding);
  };
  BW_TRY_STATUS(binding_check(loaded));
  admitted = 1;

  ProfileWriteContext context{connection, loaded, admission, expected_generation, binding_check, checks,
                              std::nullopt, false};
  BW_TRY_STATUS(step(context));
  if (!context.result) return profile_error(ProfileErrorKind::Binding);
  if (context.changed) {
    fault_point("checked_write_before_commit");
    // A COMMIT that fails may leave the transaction open; the guard then
    // rolls it back before the error is returned.
    BW_TRY_STATUS(transaction.commit());
    fault_point("checked_write_after_commit");
  } else {
    transaction.rollback();
    forget_kept_replay(checks);
    if (connection.in_transaction()) return profile_error(ProfileErrorKind::Database);
  }
  loaded.set_executions(std::move(*context.result));
  return loaded;
}

}  // namespace

ProfileStatus check_expected_generation(const ProfileSnapshot& snapshot, std::uint64_t expected_generation) {
  if (expected_generation != snapshot.generation) return profile_conflict();
  if (expected_generation >= kGenerationLimit - 1) return profile_error(ProfileErrorKind::Overflow);
  return Ok<ProfileError>();
}

ProfileResult<ProfileState> run_checked_profile_write(CustomerDatabase& database, const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation, std::uint8_t& admitted,
                                                      EarlierSchemaGuard guard, const ProfileMutationStep& step,
                                                      const ProfileLoadChecks& checks) {
  // The lock confirmation distrusts the store itself when it fails.
  BW_TRY_STATUS(confirm_exclusive_lock(database));
  SqliteConnection& connection = database.connection();
  // The load before the step, the step's own replays and the verification
  // of the committed state read one transaction: what one of them decoded
  // the others take as it is, and nothing is kept past this write.
  const PriceReplayFrame replays;
  auto written = [&]() -> ProfileResult<ProfileState> {
    // Before the transaction opens: a store whose earlier-schema policies
    // still price automatically needs its cutover first.
    if (guard == EarlierSchemaGuard::Check) {
      BW_TRY_STATUS(refuse_earlier_schema_pricing(connection));
    }
    return write_in_transaction(connection, admission, expected_generation, admitted, step, checks);
  }();
  if (!written) {
    forget_kept_replay(checks);
    distrust_on_failure(database, written.error());
    // A ROLLBACK that itself failed leaves the transaction open: such a
    // connection is never trusted again.
    if (connection.in_transaction()) database.distrust();
  }
  return written;
}

ProfileResult<ProfileState> commit_mutation(CustomerDatabase& database, const ProfileAdmission& admission,
                                            std::uint64_t expected_generation, std::uint8_t& admitted,
                                            const ProfileMutationStep& step, const ProfileLoadChecks& checks) {
  BW_TRY(auto state, run_checked_profile_write(database, admission, expected_generation, admitted,
                                               EarlierSchemaGuard::Skip, step, checks));
  state.clear_executions();
  return state;
}

ProfileMutationStep profile_row_change(std::function<ProfileStatus(ProfileState&)> change) {
  return [change = std::move(change)](ProfileWriteContext& context) -> ProfileStatus {
    BW_TRY_STATUS(check_expected_generation(context.state.snapshot, context.expected_generation));
    ProfileState next = context.state;
    next.snapshot.generation = context.expected_generation + 1;
    BW_TRY_STATUS(change(next));
    BW_TRY_STATUS(context.binding_check(next));
    BW_TRY_STATUS(update_profile_row(context.connection, next.snapshot, next.custody_blob,
                                     context.expected_generation));
    // Verified after the write, inside the transaction, before COMMIT.
    BW_TRY(auto verified, load_verified_profile(context.connection, context.admission.binding, context.admission.context,
                                                context.checks));
    if (verified.snapshot.generation != next.snapshot.generation) return profile_conflict();
    context.result = verified.executions();
    context.state = std::move(verified);
    context.changed = true;
    return Ok<ProfileError>();
  };
}

}  // namespace bw
