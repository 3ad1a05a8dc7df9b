#pragma once
// Keeps a new account session in the open profile's installation identity,
// so that the next open restores it.
//
// Only the profile row's custody copy of the identity is rewritten, in one
// checked write that also raises the generation. The identity file beside
// the store is left as initialization wrote it: its file identity is
// recorded in the initialization's identity marker and its bytes are
// compared with the initialization intent on every open, so replacing it
// would make the profile refuse to open. The file keeps the installation
// key, which is all that backups and copy imports read from it; the
// session travels in the store's row with every backup of the store. A
// crash before COMMIT leaves the earlier row (no session, or the earlier
// one), after it the new one: either opens.

#include <cstdint>

#include "platform/identity/installation_identity.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// Reads the profile snapshot through the admitted handle, opens its custody
// copy of the identity (Platform with the failing kind), encodes it with
// `session` replacing any session it kept, and stores it at the next
// generation; the snapshot's generation must still be the stored one when
// the write runs (Conflict otherwise). Returns the committed generation.
StorageResult<std::uint64_t> commit_retained_session(ProfileHandle& handle, const RetainedAccountSession& session);

}  // namespace bw
