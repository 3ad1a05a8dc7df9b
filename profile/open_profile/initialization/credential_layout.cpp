/*
 * Finds a profile's credential and identity files, holds them, and proves on later use that they
 * are still the same ones. Binding goes from the selector, or the default location if there is
 * none, to the credentials and their folder, then to the identity file. Both documents are decoded
 * once as a test, and only the public identity is kept from them. Later reads go through the
 * layout recheck first, so credentials are not read from files that no longer match their binding.
 */
#include "profile/open_profile/initialization/credential_layout.h"

#include "core/util/secret_bytes.h"
#include "core/util/sha.h"
#include "platform/identity/installation_identity.h"
#include "platform/paths/path_rules.h"
#include "profile/store/files/bound_file_reads.h"

namespace bw {
namespace {

constexpr std::size_t kMarkerLimit = 65536;

Err<StorageError> platform(PlatformError error) { return storage_error(error); }

// Compares volume and file index and leaves the path out, so two hard links to one file count as
// the same file.
bool same_file(const BoundFile& a, const BoundFile& b) {
  return a.volume_serial() == b.volume_serial() && a.file_index() == b.file_index();
}

}  // namespace

StorageResult<CredentialLayout> bind_credential_layout(std::string_view profile_folder,
                                                       const UserProtection& protection) {
  BW_TRY_AS(platform, auto selector_path, join_child_name(profile_folder, kCredentialLocationName));
  std::optional<BoundFile> selector;
  LocationDocument location;
  if (auto opened = open_file_exclusive_read(selector_path); opened) {
    selector = std::move(*opened);
    BW_TRY_AS(platform, auto bytes, read_bound_file(*selector, kMaxLocationDocumentBytes));
    BW_TRY_AS(platform, auto parsed, parse_credential_location(bytes));
    // Only a missing selector leads to the default location. A selector that exists but cannot be
    // opened or parsed is an error, since falling back would quietly use other credentials than
    // the ones it names.
    location = std::move(parsed);
  } else if (opened.error() != PlatformError::NotFound) {
    return platform(opened.error());
  } else {
    BW_TRY_AS(platform, auto path, join_child_name(profile_folder, kProtectedCredentialsName));
    location = LocationDocument{std::move(path), CredentialProtection::Dpapi};
  }
  const auto folder_path = parent_path(location.path);
  if (!folder_path) return platform(PlatformError::Mismatch);
  BW_TRY_AS(platform, auto folder, bind_directory_path(*folder_path));
  BW_TRY_AS(platform, auto credentials, open_file_exclusive_read(location.path));
  BW_TRY_AS(platform, auto identity_path, join_child_name(profile_folder, "brackenway-identity.dpapi"));
  BW_TRY_AS(platform, auto identity_file, open_file_exclusive_read(identity_path));
  // One file must not play two roles. A selector whose path names the identity file, for instance,
  // ends here with Mismatch.
  if (same_file(identity_file, credentials) || (selector && same_file(identity_file, *selector))) {
    return platform(PlatformError::Mismatch);
  }
  IdentityBinding identity;
  {
    BW_TRY_AS(platform, auto bytes, read_bound_file(identity_file, kMaxBoundFileRead));
    BW_TRY_AS(platform, auto loaded, load_identity_document(protection, bytes));
    identity = derive_identity_binding(loaded.signing_key.public_key());
  }
  const bool plaintext = location.protection == CredentialProtection::Plaintext;
  {
    BW_TRY_AS(platform, auto bytes, read_bound_file(credentials, kMaxBoundFileRead));
    // The decoded document is dropped. The call shows that the credentials can be read under the
    // protection the location states, before a layout is handed out.
    BW_TRY_STATUS_AS(platform, load_credential_document(protection, bytes, plaintext));
  }
  CredentialLayout layout{std::move(identity_file), std::move(credentials), std::move(folder),
                          std::move(identity),      std::move(selector),    plaintext};
  // Checked once more after the reads, so a change that happened while the layout was being put
  // together is refused.
  BW_TRY_STATUS(check_profile_layout_bindings(layout));
  return layout;
}

StorageStatus check_profile_layout_bindings(CredentialLayout& layout) {
  BW_TRY_STATUS_AS(platform, recheck_bound_file(layout.identity_file));
  BW_TRY_STATUS_AS(platform, recheck_bound_directory(layout.credentials_folder));
  BW_TRY_STATUS_AS(platform, recheck_bound_file(layout.credentials_file));
  if (layout.selector_file) {
    BW_TRY_STATUS_AS(platform, recheck_bound_file(*layout.selector_file));
  }
  return Ok<StorageError>();
}

StorageResult<CredentialDocument> read_layout_credentials(CredentialLayout& layout, const UserProtection& protection) {
  BW_TRY_STATUS(check_profile_layout_bindings(layout));
  BW_TRY_AS(platform, auto bytes, read_bound_file(layout.credentials_file, kMaxBoundFileRead));
  BW_TRY_AS(platform, auto document, load_credential_document(protection, bytes, layout.plaintext));
  return document;
}

StorageStatus verify_bound_file_digest(BoundMarker& marker) {
  BW_TRY_STATUS_AS(platform, recheck_bound_file(marker.file));
  BW_TRY(auto content, read_file_up_to_limit(marker.file, kMarkerLimit));
  const std::string digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  // An exact string comparison: the recorded digest has to use the same hex form that sha256_hex
  // produces.
  if (digest != marker.sha256) return storage_changed();
  return Ok<StorageError>();
}

}  // namespace bw
