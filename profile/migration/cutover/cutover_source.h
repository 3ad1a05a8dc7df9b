#pragma once
// What a cutover starts from: the source store opened for the attempt, the
// permitted backup made for it (its bound folder, manifest and digest, the
// selector entry it recorded) and the payload inventory of the profile
// folder taken for that backup. The permitted backup's writer fills it; the
// preparation takes it over and releases it on failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/protect/user_protection.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/database/customer_database.h"
#include "profile/store/files/payload_file_binding.h"

namespace bw {

// A payload failure as a storage error: the PayloadErrorKind in `detail`,
// the PayloadRole in `subject`.
Err<StorageError> payload_error(PayloadErrorKind kind, PayloadRole role);

struct CutoverPayload {
  PayloadRole role = PayloadRole::InstallationIdentity;
  std::string path;               // where the payload lies or would lie
  std::optional<BoundFile> file;  // absent when it did not exist at the backup
  CredentialProtection protection = CredentialProtection::Dpapi;
};

// The backup's record of credential-location.json.
struct RecordedSelector {
  bool present = false;
  FileBinding binding;
  std::string sha256;
};

// Everything of the source beside its store; it outlives the commit, in the
// committed cutover's re-check.
struct CutoverBackup {
  BoundDirectory backup_folder;
  std::vector<CutoverPayload> payloads;
  std::optional<RecordedSelector> recorded_selector;  // none: the backup has no selector entry
  IdentityBinding installation;
  BoundFile manifest_file;
  std::string manifest_sha256;
  std::string attempt;
  const UserProtection* protection = nullptr;
  bool side_files = false;  // the store carries side-file bindings (an import)
  bool layout_usable = true;
  // The backup's own bindings (auxiliary stores and payload copies), run
  // after the store, folders and payload files; may be empty.
  std::function<StorageStatus()> recheck_backup_bindings;
};

struct CutoverSource {
  CustomerDatabase store;  // the profile folder and customer.sqlite3, held exclusively
  CutoverBackup backup;
};

// The first entry of the role, or nullptr.
CutoverPayload* find_payload(CutoverBackup& backup, PayloadRole role);

// Changed when the layout is already unusable; else the store, both folders,
// the manifest, every payload file present and the backup bindings, the
// first failure returned and the layout marked unusable for good.
StorageStatus recheck_profile_layout(CustomerDatabase& store, CutoverBackup& backup);

}  // namespace bw
