#pragma once
// Opens a committed credential selector and proves it is the record's staged
// file, now under the committed name, with the recorded content: what a test
// checks after a commit, or after the selector was put back by a copy.

#include <utility>

#include "platform/credentials/credential_selector.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"

namespace bw {

inline PlatformResult<BoundFile> open_committed_credential_selector(const UserProtection& protection,
                                                                    const SelectorRecord& record,
                                                                    BoundDirectory& profile, BoundFile& credential) {
  if (auto s = verify_selector_record(protection, record, profile, credential); !s) return Err{s.error()};
  auto file = open_file_exclusive_read(record.destination);
  if (!file) return Err{file.error()};
  if (auto s = verify_selector_file(*file, record, record.destination); !s) return Err{s.error()};
  if (auto s = recheck_bound_directory(profile); !s) return Err{s.error()};
  return std::move(file).value();
}

}  // namespace bw
