#pragma once
// The protocol that brings a profile folder from its intent to a profile
// that may be opened: the identity step, the database step, the store's
// creation and the last stage that every opening passes through. The state
// of an interrupted run is read from the files present; a run that can go
// on goes on, anything else is refused with every file left as it was.

#include "platform/files/bound_directory.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/open_profile/initialization/native_profile.h"

namespace bw {

// schema 1, native schema 2, a 32-digit lowercase hex attempt, root naming
// `folder`, the two fixed names (all RecoveryRequired), then the protected
// identity's check (its own error).
StorageStatus verify_initialization_identity_stage(const UserProtection& protection,
                                                   const InitializationIntent& intent, const BoundDirectory& folder);

// Runs every step not yet run, then the last stage in Create mode.
StorageResult<NativeProfile> complete_native_initialization(const UserProtection& protection,
                                                            BoundDirectory& folder,
                                                            const InitializationIntent& intent,
                                                            DigestedFile intent_file);

// Loads the intent, identity file and step markers of an opened store's
// folder and runs the last stage; writes nothing itself.
StorageResult<NativeProfile> resume_native_initialization(const UserProtection& protection,
                                                          CustomerDatabase store, FinishMode mode);

// The last stage: markers, identity file, initialization row, verified
// profile and installation binding, no legacy rig policy; the completion
// marker read, or written in Create mode for a profile without credentials;
// then the admission checks.
StorageResult<NativeProfile> finish_native_initialization(const UserProtection& protection,
                                                          CustomerDatabase store, InitializationIntent intent,
                                                          DigestedFile intent_file, BoundFile identity_file,
                                                          DigestedFile identity_marker,
                                                          DigestedFile database_marker, FinishMode mode);

}  // namespace bw
