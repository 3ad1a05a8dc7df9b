#include "profile/migration/cutover/cutover_commit.h"

#include <utility>
#include <vector>

#include "platform/paths/path_rules.h"
#include "profile/migration/cutover/cutover_completions.h"
#include "profile/migration/cutover/cutover_transaction.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

constexpr std::size_t kIdentityReadLimit = 32768;

StorageResult<std::vector<std::uint8_t>> read_custody(CutoverBackup& backup) {
  CutoverPayload* identity = find_payload(backup, PayloadRole::InstallationIdentity);
  if (identity == nullptr || !identity->file) {
    return payload_error(PayloadErrorKind::Missing, PayloadRole::InstallationIdentity);
  }
  auto bytes = read_bound_file(*identity->file, kIdentityReadLimit);
  if (!bytes) return payload_error(PayloadErrorKind::Unreadable, PayloadRole::InstallationIdentity);
  // The wiping buffer is released here; only the copy travels on.
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

StorageResult<CommittedProfile> create_native_profile(PreparedCutover prepared) {
  BW_TRY_STATUS(check_prepared_cutover(prepared));
  CutoverSource& source = prepared.source;
  const CutoverIntent& intent = prepared.intent;
  BW_TRY_STATUS_AS(storage_error, check_cutover_source_store(source.store.connection(), intent.installation, intent.mode));
  BW_TRY(auto custody, read_custody(source.backup));
  CutoverCommitValues values;
  values.intent = &intent;
  values.intent_sha256 = prepared.intent_file.sha256;
  values.completion_sha256 = prepared.selector_completion_file.sha256;
  values.custody = custody;
  values.protection = source.backup.protection;
  BW_TRY(auto generation, commit_cutover_transaction(source.store.connection(), values));
  fault_point("cutover.after_commit");

  BW_TRY_STATUS(check_prepared_cutover(prepared));
  BW_TRY_AS(storage_error, auto path, join_child_name(source.backup.backup_folder.final_path(), kSqlCompletionFileName));
  const SqlCompletion completion{1,
                                 intent.attempt,
                                 prepared.intent_file.sha256,
                                 prepared.selector_completion_file.sha256,
                                 intent.database,
                                 generation,
                                 intent.requested_at};
  BW_TRY(auto completion_file, write_sql_completion(path, completion));

  CommittedCutoverRecord record{intent.attempt,
                                intent.mode.kind,
                                prepared.intent_file.sha256,
                                intent.backup.sha256,
                                prepared.selector_completion_file.sha256,
                                generation,
                                intent.requested_at};
  auto cutover = std::make_shared<CommittedCutover>(CommittedCutover{std::move(record),
                                                                     std::move(prepared.intent_file),
                                                                     std::move(prepared.selector_completion_file),
                                                                     std::move(completion_file),
                                                                     {},
                                                                     true,
                                                                     std::move(prepared.intent),
                                                                     std::move(source.backup)});
  BW_TRY_STATUS(verify_committed_cutover(source.store, *cutover));
  return CommittedProfile{std::move(source.store), std::move(cutover)};
}

}  // namespace bw
