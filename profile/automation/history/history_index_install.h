#pragma once
// The one-time installation of the history order index on a customer
// database that lacks it. A verified safety copy is written first; then,
// inside one BEGIN IMMEDIATE transaction, the index is created and kept
// only when the profile is unchanged and the schema verifies with the index
// in place. The profile row and its generation are never changed; a failure
// after the copy rolls back and leaves the copy on disk.

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/clock.h"
#include "profile/automation/safety_copy/profile_image.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// Nothing when the index already exists (the store is not touched);
// otherwise the folder of the safety copy written (label "install",
// `stamp`, normally the current Unix time). `load` is the verified load with
// the installation's binding; a profile that differs from the one loaded
// first is Conflict inside the transaction before the index is created and
// Binding after it, as is an index that is still not there. Database, Io
// and InUse failures withdraw the store's trust.
ProfileResult<std::optional<std::string>> install_history_terminal_order_index(CustomerDatabase& database,
                                                                               const VerifiedProfileLoad& load,
                                                                               std::uint64_t stamp,
                                                                               const Clock& clock);

}  // namespace bw
