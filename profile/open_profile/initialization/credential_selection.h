#pragma once
// The first credential selection of a natively initialized profile: the
// new files written under temporary names, the selection intent written,
// the files renamed to their final names, and one transaction that commits
// the row and moves the generation. A crash anywhere leaves files that the
// intent names; nothing is overwritten or deleted.

#include <cstdint>
#include <string>
#include <variant>

#include "client/mrr/account_probe.h"
#include "core/util/random.h"
#include "platform/credentials/credential_document.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/price_journal/archive/segment_image.h"

namespace bw {

struct TypedCredentials {
  CredentialDocument document;
};
struct ExternalCredentials {
  std::string path;  // an existing credentials.dpapi or credentials.json outside the profile folder
  CredentialProtection protection = CredentialProtection::Dpapi;
};
using CredentialSelectionRequest = std::variant<TypedCredentials, ExternalCredentials>;

// The selection of credentials validated as `candidate`, prepared against
// `expected_generation`. On success the files hold the new selection and
// the snapshot is read after the commit. A profile whose credentials are
// already selected has them replaced (typed credentials only).
StorageResult<ProfileSnapshot> select_credentials(CustomerDatabase& store, NativeProfileFiles& files,
                                                  RandomSource& random, std::uint64_t expected_generation,
                                                  const CredentialSelectionRequest& request,
                                                  const ValidatedCandidate& candidate);

// The checks before the commit, the transaction, and the committed files
// checked again.
StorageStatus commit_first_credential_selection(CustomerDatabase& store, NativeProfileFiles& files,
                                                CommittedSelection& selection);

}  // namespace bw
