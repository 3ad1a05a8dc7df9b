/*
 * Loads a version 1 profile row and hands it on as a version 2 state, converted in memory. Schema,
 * row and the records beside it are checked in that order, and the state is returned only when all
 * of them pass.
 */
#include "profile/migration/upgrade/profile_v1_load.h"

#include <utility>

#include "profile/documents/profile_document_load.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {

ProfileState snapshot_from_document_v1(std::uint64_t generation, const DocumentV1& document,
                                       std::vector<std::uint8_t> custody_blob,
                                       const ProfileSnapshotContext& context) {
  ProfileState state;
  state.snapshot =
      ProfileSnapshot{generation, upgrade_profile_document(document), context.account_id, context.context_issuer};
  state.custody_blob = std::move(custody_blob);
  return state;
}

ProfileResult<ProfileState> load_profile_state_v1(SqliteConnection& connection, const IdentityBinding& expected,
                                                  const ProfileSnapshotContext& context,
                                                  const ProfileLoadChecks& checks) {
  BW_TRY_STATUS(verify_customer_schema(connection, true));
  BW_TRY(auto row, load_profile_row_v1(connection, expected));
  ProfileState state = snapshot_from_document_v1(row.generation, row.document, std::move(row.custody_blob), context);
  // Tells the shared family load which tables a version 1 store lacks, so that it does not expect
  // an economics journal or the automation tables.
  const StoredFamilies version_1{.economics_journal = false, .native_tables = false};
  BW_TRY_STATUS(load_families_beside_row(connection, state, checks, version_1));
  return state;
}

}  // namespace bw
