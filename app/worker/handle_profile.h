#pragma once
// The open profile as the dispatcher holds it in the application: the
// profile's handle, and the settings commands that run on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/interfaces/display_currency_choice.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/initialization/credential_layout.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/operations/older_database_check.h"

namespace bw {

class HandleProfile final {
 public:
  explicit HandleProfile(ProfileHandle handle, std::shared_ptr<NativeProfileFiles> files = nullptr,
                         std::shared_ptr<CredentialLayout> layout = nullptr)
      : handle_(std::move(handle)), files_(std::move(files)), layout_(std::move(layout)) {}
  ProfileHandle& handle() { return handle_; }
  const ProfileHandle& handle() const { return handle_; }
  // The files a native profile was admitted on, held open with the handle.
  const std::shared_ptr<NativeProfileFiles>& files() const { return files_; }
  // The credential files an untraced native store was admitted through.
  const std::shared_ptr<CredentialLayout>& layout() const { return layout_; }
  // What the open found of customer.sqlite3 against the nonce store: while
  // it is older, pricing is held until the owner answers.
  const std::optional<OlderDatabaseFinding>& older_database() const { return older_database_; }
  void set_older_database(std::optional<OlderDatabaseFinding> finding) { older_database_ = std::move(finding); }

 private:
  ProfileHandle handle_;
  std::shared_ptr<NativeProfileFiles> files_;
  std::shared_ptr<CredentialLayout> layout_;
  std::optional<OlderDatabaseFinding> older_database_;
};

// The reader of the credentials the profile was admitted on: the credential
// files of an untraced store, the bound file of a native profile's
// selection, or the file a migration's own admission recorded; none while
// no credentials are selected. `profile` and `protection` must outlive the
// reader.
std::optional<CredentialReader> credential_reader_of(HandleProfile& profile, const UserProtection& protection);

// Whether the profile was admitted with selected credentials, by any of
// those roads.
bool admitted_with_credentials(const HandleProfile& profile);

// Whether the profile's credentials came with it from an earlier version
// (a migrated store, opened again or still held as the migration left it):
// this version keeps them but does not replace them.
bool keeps_upgraded_credentials(const HandleProfile& profile);

// The automatic-update preference at the expected generation.
StorageStatus save_automatic_updates(ProfileHandle& handle, std::uint64_t generation, bool enabled);
// The current presentation settings with only the display currency
// replaced; a value outside the choices is refused with Binding.
StorageStatus save_display_currency(ProfileHandle& handle, std::uint64_t generation, DisplayCurrencyChoice currency);
// Switched on, the count must be 1 to 8 (else Binding, nothing saved); off
// clears it.
StorageStatus save_public_connections(ProfileHandle& handle, std::uint64_t generation, bool enabled,
                                      std::uint8_t count);

}  // namespace bw
