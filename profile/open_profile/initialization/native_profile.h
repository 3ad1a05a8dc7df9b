#pragma once
// A profile admitted through native initialization, with every file it was
// admitted on held open, and how the last stage of initialization is run.

#include <cstdint>

#include <optional>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/open_profile/initialization/selection_records.h"
#include "profile/store/database/customer_database.h"

namespace bw {

enum class FinishMode : std::uint8_t {
  Verify,              // opening an existing profile: a missing completion marker is refused
  Create,              // creation: the completion marker is written when everything else is complete
  RecoverCredentials,  // as Verify, for the recovery of an interrupted credential selection
};

// The selection the credential selection row commits, with its intent,
// credential and selector files held open.
struct CommittedSelection {
  SelectionIntent intent;
  DigestedFile intent_file;
  BoundDirectory credential_folder;  // the profile folder, or an external file's folder
  BoundFile credential_file;
  BoundFile selector_file;  // credential-location.json
};

// Every file the profile was admitted on besides the store, and the user's
// protection that opens its identity and credentials (it must outlive the
// record).
struct NativeProfileFiles {
  InitializationIntent intent;
  DigestedFile intent_file;
  BoundFile identity_file;
  DigestedFile identity_marker;
  DigestedFile database_marker;
  DigestedFile completion_marker;
  const UserProtection* protection = nullptr;
  std::optional<CommittedSelection> selection;  // none while credentials are not configured
};

// Dropping it closes the connection and every file.
struct NativeProfile {
  CustomerDatabase store;
  NativeProfileFiles files;
};

}  // namespace bw
