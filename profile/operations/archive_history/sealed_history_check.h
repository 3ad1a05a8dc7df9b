#pragma once
// The worker's share of the sealed history's check the open left to a
// thread: once a tick, the next records for the thread read from the
// store, and what its listing of the folder found dealt with, both under
// the profile's admission (a file put back meanwhile is never read as this
// profile's).

namespace bw {

class ProfileHandle;

// Whether the check found a fault, or finished, or its report changed
// otherwise since the last call: the readiness is built again then.
bool settle_sealed_history_check(ProfileHandle& handle);

}  // namespace bw
