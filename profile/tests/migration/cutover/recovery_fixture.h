#pragma once
// A profile whose cutover is left interrupted at some step, and the
// recovery of its attempt's backup folder.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_recovery.h"
#include "profile/tests/migration/cutover/cutover_source_fixture.h"

namespace bw::cutover_test {

// Interrupted attempts are left by dropping what the road returned: the
// files and rows stay exactly as the road wrote them.
class CutoverRecovery : public CutoverFolder {
 protected:
  void SetUp() override {
    CutoverFolder::SetUp();
    set_generation(41);
    add_priced_policy();
  }

  void prepare_only() {
    auto prepared = begin_profile_cutover(source(), 1700000000);
    ASSERT_TRUE(prepared.ok());
  }

  void commit_all() {
    auto prepared = begin_profile_cutover(source(), 1700000000);
    ASSERT_TRUE(prepared.ok());
    ASSERT_TRUE(create_native_profile(std::move(*prepared)).ok());
  }

  StorageResult<RecoveredCutover> recover(std::string new_attempt = std::string(32, 'b'),
                                          std::shared_ptr<const std::atomic<bool>> stop = nullptr,
                                          const Clock* clock = nullptr) {
    auto store = open();
    if (!store) return Err{store.error()};
    CutoverRecoveryRequest request;
    request.backup_folder = backup_->path();
    request.protection = &protection_;
    request.installation = binding_;
    request.requested_at = 1700000500;
    request.stop = std::move(stop);
    request.clock = clock;
    request.make_backup = [this, new_attempt](CustomerDatabase db,
                                              const RecoveryBackupTerms& terms) -> StorageResult<CutoverSource> {
      backup_terms_.push_back(terms);
      return source_from(std::move(db), recovery_backup_, new_attempt);
    };
    return recover_interrupted_cutover(std::move(*store), request);
  }

  testing::TempDir recovery_backup_{"bw-recovery"};
  std::vector<RecoveryBackupTerms> backup_terms_;  // what each new backup was asked for
};

}  // namespace bw::cutover_test
