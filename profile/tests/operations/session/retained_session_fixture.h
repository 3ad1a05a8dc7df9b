#pragma once
// A verified test profile opened through a real handle, and the sessions a
// sign-in may keep in its identity.

#include <string>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw::session_test {

inline RetainedAccountSession first_session() {
  return RetainedAccountSession{"acct-1", std::string(32, 'A'), std::string(32, 'c'), 7};
}
inline RetainedAccountSession second_session() {
  return RetainedAccountSession{"acct-1", std::string(32, 'B'), std::string(32, 'd'), 8};
}

class RetainedSessionProfile : public store_test::VerifiedProfile {
 protected:
  StorageResult<ProfileHandle> handle() {
    auto store = open();
    if (!store) return Err{store.error()};
    return ProfileHandle::open_store(std::move(*store), admission(), {});
  }
};

}  // namespace bw::session_test
