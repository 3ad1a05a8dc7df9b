#pragma once
// The checks of a credential selection: an intent against the admitted
// profile, and the credential and selector files against what the intent
// recorded. Nothing in a selection is trusted before these pass.

#include <string>
#include <string_view>

#include "platform/credentials/credential_document.h"
#include "platform/files/bound_file.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/open_profile/initialization/selection_records.h"

namespace bw {

// `folder`/.bw-<purpose>-<attempt>.tmp; purposes "credential" and "selection".
std::string temporary_publication_path(std::string_view folder, std::string_view attempt, std::string_view purpose);

// What an intent must agree with, taken from the admitted profile: its
// initialization, installation, folder and database, and the identities of
// the identity file and the four initialization markers.
SelectionProfileFacts selection_facts(const CustomerDatabase& store, const NativeProfileFiles& files);

// The intent check: check_selection_intent against the profile's facts.
StorageStatus publish_credential_selection(const SelectionIntent& intent, const CustomerDatabase& store,
                                           const NativeProfileFiles& files);

// The credential file the intent selects: its identity and path (else
// RecoveryRequired), read through its handle (Platform), a typed file's
// digest (RecoveryRequired, before any decryption), decoded under the
// intent's protection (Platform). The read buffer is wiped.
StorageResult<CredentialDocument> read_bound_credentials(const UserProtection& protection,
                                                         const SelectionIntent& intent, BoundFile& credential_file,
                                                         std::string_view expected_path);

// The selector file holds exactly the intent's selector bytes, under the
// identity of the selector temporary and at `expected_path`.
StorageStatus verify_bound_file_content(const SelectionIntent& intent, BoundFile& selector_file,
                                        std::string_view expected_path);

// The checks both commits of a published selection run before their row
// transaction: the profile's initialization, the intent, the credential
// folder and file, the selector file's content and the intent's digest.
StorageStatus verify_published_selection_files(CustomerDatabase& store, NativeProfileFiles& files,
                                               CommittedSelection& selection);

}  // namespace bw
