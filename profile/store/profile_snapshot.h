#pragma once
// The verified profile as one value, made only by the verified load: the
// profile row (generation, document, custody blob) and the pending records
// that the other tables hold for it. The open price executions travel beside
// it as the profile state.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/protect/user_protection.h"
#include "profile/controller_tables/controller_tables.h"
#include "profile/documents/profile_document.h"
#include "profile/price_execution/open_price_execution.h"
#include "profile/side_records/context_pending.h"
#include "profile/side_records/rental_extension_pending.h"
#include "profile/signed_records/identity_binding.h"

namespace bw {

inline constexpr std::size_t kMinCustodyBlobBytes = 1;
inline constexpr std::size_t kMaxCustodyBlobBytes = 16'384;
inline constexpr std::size_t kMinProfileDocumentBytes = 1;

struct ProfileSnapshot {
  std::uint64_t generation = 0;
  Document document;
  std::vector<std::uint8_t> custody_blob;
  std::vector<PendingControllerOperation> controller_operations;
  std::optional<ContextPending> context_pending;
  std::vector<PendingExtension> rental_extensions;
};

struct ProfileState {
  ProfileSnapshot snapshot;
  std::vector<OpenPriceExecution> executions;  // as the journal replay returns them
};

// What a profile was admitted with: the installation it must still belong
// to, and the current user's protection that opens its custody blob. The
// protection must outlive every call that is given it.
struct ProfileAdmission {
  IdentityBinding binding;
  const UserProtection* protection = nullptr;
};

}  // namespace bw
