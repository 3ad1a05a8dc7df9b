#pragma once
// A real profile handle on an opened test profile whose layout check can be
// made to fail from a given admission check on, and a batch write of many
// automation changes in one transaction for building large stores.

#include <optional>
#include <vector>

#include "profile/automation/mutations/automation_mutation.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"

namespace bw::operations_test {

class HandleUnderTest {
 public:
  // The layout check of an opened store, counted; from the armed call on it
  // answers Changed.
  AdmissionCheck layout_check() {
    return [this]() -> StorageStatus {
      ++checks_;
      if (fail_from_ && checks_ >= *fail_from_) return storage_error(StorageErrorKind::Changed);
      return Ok<StorageError>();
    };
  }
  void fail_admission_from(int call) { fail_from_ = checks_ + call; }
  void disarm() { fail_from_.reset(); }

 private:
  int checks_ = 0;
  std::optional<int> fail_from_;
};

// Several automation changes and the row at the next generation, in one
// write of the verified frame.
inline ProfileMutationStep automation_batch(std::vector<AutomationWrite> writes) {
  return [writes = std::move(writes)](ProfileWriteContext& context) -> ProfileStatus {
    if (auto fresh = check_expected_generation(context.state.snapshot, context.expected_generation); !fresh) {
      return fresh;
    }
    for (const AutomationWrite& write : writes) {
      if (auto applied = apply_automation_mutation(context.connection, context.expected_generation + 1, write);
          !applied) {
        return applied;
      }
    }
    return profile_row_change([](ProfileState&) { return Ok<ProfileError>(); })(context);
  };
}

inline std::optional<ProfileErrorKind> profile_kind(const StorageError& error) {
  if (error.kind != StorageErrorKind::Profile) return std::nullopt;
  return error.profile.kind;
}

template <class T>
std::optional<ProfileErrorKind> kind_of(const StorageResult<T>& result) {
  if (result) return std::nullopt;
  return profile_kind(result.error());
}

}  // namespace bw::operations_test
