#pragma once
// One of the store's write bodies (profile/open_profile/mutation/profile_write_operations)
// under the handle's write admission: the kind's check on both sides, and a
// failure outside the keep-usable kinds revokes the handle.

#include <cstdint>
#include <functional>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/profile_write_operations.h"

namespace bw {

template <class T>
StorageResult<T> run_store_write(ProfileHandle& handle, std::uint64_t expected_generation,
                                 const std::function<ProfileResult<T>(const ProfileWriteCall&)>& write) {
  return handle.run_admitted_body<T>(
      BodyFailureRule::Write,
      [&](CustomerDatabase& database, const ProfileAdmission& admission,
          const ProfileLoadChecks& checks) -> ProfileResult<T> {
        std::uint8_t admitted = 0;
        return write(ProfileWriteCall{database, admission, expected_generation, admitted, &checks});
      });
}

}  // namespace bw
