#pragma once
// A read of one table under the handle's admission: the profile loaded and
// admitted as every read is, then the reader. A failure of the reader itself
// leaves the handle usable (the read was admitted); a failure of the
// admission or of the load revokes it.

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/checked_profile_reads.h"

namespace bw {

template <class T>
StorageResult<T> read_table(ProfileHandle& handle, const CheckedReader<T>& reader) {
  bool reader_failed = false;
  auto read = handle.run_admitted_body<T>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& database, const ProfileAdmission& admission,
          const ProfileLoadChecks& checks) -> ProfileResult<T> {
        ReadFlags flags;
        auto value = run_checked_read<T>(database, admission, flags, reader, checks);
        reader_failed = !value && flags.admitted == 1;
        return value;
      });
  if (!read && !reader_failed) handle.revoke();
  return read;
}

}  // namespace bw
