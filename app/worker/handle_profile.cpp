#include "app/worker/handle_profile.h"

#include <optional>

#include "profile/documents/presentation_settings.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/presentation/presentation_operations.h"

namespace bw {
namespace {

template <class Change>
StorageStatus change_presentation(ProfileHandle& handle, std::uint64_t generation, Change change) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  BW_TRY_AS(storage_error, auto next, change(state.snapshot.document.presentation));
  BW_TRY_STATUS(save_presentation_settings(handle, generation, std::move(next)));
  return Ok<StorageError>();
}

}  // namespace

std::optional<CredentialReader> credential_reader_of(HandleProfile& profile, const UserProtection& protection) {
  if (const std::shared_ptr<CredentialLayout>& layout = profile.layout()) {
    return CredentialReader([layout, &protection] { return read_layout_credentials(*layout, protection); });
  }
  if (const std::shared_ptr<NativeProfileFiles>& files = profile.files(); files && files->selection) {
    return bound_credential_reader(protection, files->selection->credential_file, files->selection->intent.protection);
  }
  return recorded_credential_reader(profile.handle());
}

bool admitted_with_credentials(const HandleProfile& profile) {
  const std::shared_ptr<NativeProfileFiles>& files = profile.files();
  return (files && files->selection) || keeps_upgraded_credentials(profile);
}

bool keeps_upgraded_credentials(const HandleProfile& profile) {
  return profile.layout() != nullptr || static_cast<bool>(profile.handle().recorded_credentials());
}

StorageStatus save_automatic_updates(ProfileHandle& handle, std::uint64_t generation, bool enabled) {
  BW_TRY_STATUS(set_automatic_updates(handle, generation, enabled));
  return Ok<StorageError>();
}

StorageStatus save_display_currency(ProfileHandle& handle, std::uint64_t generation, DisplayCurrencyChoice currency) {
  // The document's currency of the same code.
  const std::optional<DisplayCurrency> stored = parse_display_currency(display_currency_choice_code(currency));
  if (!stored) return storage_error(ProfileError{ProfileErrorKind::Binding});
  return change_presentation(
      handle, generation, [&](const PresentationSettings& current) { return with_display_currency(current, *stored); });
}

StorageStatus save_public_connections(ProfileHandle& handle, std::uint64_t generation, bool enabled,
                                      std::uint8_t count) {
  return change_presentation(handle, generation, [&](const PresentationSettings& current) {
    return with_public_connections(current, enabled, count);
  });
}

}  // namespace bw
