#pragma once
// A profile admitted through native initialization, with every file it was
// admitted on held open, and how the last stage of initialization is run.

#include <cstdint>

#include "platform/files/bound_file.h"
#include "profile/initialization/initialization_records.h"
#include "profile/store/bound_file_reads.h"
#include "profile/store/customer_database.h"

namespace bw {

enum class FinishMode : std::uint8_t {
  Verify,              // opening an existing profile: a missing completion marker is refused
  Create,              // creation: the completion marker is written when everything else is complete
  RecoverCredentials,  // as Verify, for the recovery of an interrupted credential selection
};

// Every file the profile was admitted on besides the store. No credential
// selection is held: a profile whose row says "selected" is refused until
// selections are held here.
struct NativeProfileFiles {
  InitializationIntent intent;
  DigestedFile intent_file;
  BoundFile identity_file;
  DigestedFile identity_marker;
  DigestedFile database_marker;
  DigestedFile completion_marker;
};

// Dropping it closes the connection and every file.
struct NativeProfile {
  CustomerDatabase store;
  NativeProfileFiles files;
};

}  // namespace bw
