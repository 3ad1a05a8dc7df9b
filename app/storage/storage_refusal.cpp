#include "app/storage/storage_refusal.h"

namespace bw {

StorageRefusal make_storage_refusal(RefusalKind kind, std::string_view message) {
  return StorageRefusal{std::string(message), std::nullopt, kind};
}

StorageRefusal refuse_canonical_elsewhere(std::string_view application_folder) {
  std::string message = "Brackenway already has canonical storage at ";
  message.append(application_folder);
  message.append(
      ". Launch that application, or use an explicit verified relocation. This copy cannot create a second "
      "profile.");
  return StorageRefusal{std::move(message), std::string(application_folder), RefusalKind::CanonicalElsewhere};
}

StorageRefusal storage_needs_recovery() { return make_storage_refusal(RefusalKind::NeedsRecovery, kNeedsRecoveryText); }

Err<StorageRefusal> needs_recovery() { return Err{storage_needs_recovery()}; }

Err<StorageRefusal> refusal(RefusalKind kind, std::string_view message) {
  return Err{make_storage_refusal(kind, message)};
}

}  // namespace bw
