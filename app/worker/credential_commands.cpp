// Validating and saving the owner's MRR credentials on the open profile.

#include "app/worker/credential_commands.h"

#include <algorithm>
#include <utility>

#include "app/account/rigs/binding_change.h"
#include "app/presentation/status_setters.h"
#include "app/worker/handle_profile.h"
#include "app/worker/open_account_session.h"
#include "app/worker/owner_data_reads.h"
#include "app/worker/owner_refresh_view.h"
#include "core/util/random.h"
#include "platform/files/bound_file.h"
#include "profile/open_profile/initialization/credential_selection.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/presentation/presentation_operations.h"

namespace bw {

namespace {

constexpr std::size_t kMaxCredentialFileBytes = 32768;

// The typed pair, or the document of the selected file read with the
// profile's user protection (at most 32 KiB, never through a link).
StorageResult<CredentialDocument> candidate_document(const CredentialRole::CredentialSource& source,
                                                     const NativeProfileFiles& files) {
  if (source.typed != nullptr) return CredentialDocument{source.typed->api_key, source.typed->api_secret};
  if (source.file == nullptr || files.protection == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_AS(storage_error, auto opened, open_file_exclusive_read(source.file->credential_file.string()));
  BW_TRY_AS(storage_error, auto content, read_bound_file(opened, kMaxCredentialFileBytes));
  BW_TRY_AS(storage_error, auto document, load_credential_document(*files.protection, content, source.file->plaintext));
  return document;
}

CredentialSelectionRequest selection_request(const CredentialRole::CredentialSource& source,
                                             const CredentialDocument& candidate) {
  if (source.typed != nullptr) return TypedCredentials{CredentialDocument{candidate.api_key, candidate.api_secret}};
  return ExternalCredentials{source.file->credential_file.string(),
                             source.file->plaintext ? CredentialProtection::Plaintext : CredentialProtection::Dpapi};
}

}  // namespace

StorageResult<CredentialRole::CredentialOutcome> CredentialCommands::validate_and_save_credentials(
    ProfileWorker& worker, HandleProfile& profile, CredentialSource source, std::uint64_t generation,
    const std::atomic<bool>& shutdown) {
  if (!profile.files() && keeps_upgraded_credentials(profile)) {
    worker.snapshot.status_text = kUpgradedCredentialsKeptText;
    return CredentialOutcome::Refused;
  }
  if (!profile.files()) {
    // Not a native profile of this build: the session validates and saves.
    auto outcome = parts_.fallback.validate_and_save_credentials(worker, profile, source,
                                                                                        generation, shutdown);
    if (outcome && *outcome == CredentialOutcome::Saved) {
      parts_.session.set_credentials_present(true);
      parts_.owner_data.end_pacing_wait();  // saved credentials end a pacing wait
    }
    return outcome;
  }
  NativeProfileFiles& files = *profile.files();
  const bool saved_before = parts_.session.has_saved_credentials(profile);
  BW_TRY(auto candidate, candidate_document(source, files));

  // The probe and the read after the save take nonces reserved for the new
  // key; the reservation's guards are held until the read is over.
  BW_TRY(auto grant, parts_.owner_access->reserve_candidate_read(profile, candidate));
  mark_owner_refresh_validating(*worker.owner_view);
  auto validated = parts_.owner_api->probe_mrr_account(candidate, grant.probe_nonce, shutdown);
  if (!validated) {
    // Nothing is saved; the owner view says why the pair was refused.
    mark_owner_refresh_failed(*worker.owner_view, validated.error(), saved_before);
    return CredentialOutcome::Rejected;
  }
  ProfileHandle& handle = profile.handle();
  // What was signed or verified under the binding that ends here goes
  // first, whether or not a status cell shows it.
  parts_.session.adopt_status(worker);
  BW_TRY(generation,
         prepare_for_binding_change(parts_.session.runtime().session, parts_.session.state(), handle, generation));
  if (validated->broader_than_rigs && worker.shared_status) warn_broad_key_permissions(*worker.shared_status);

  const CredentialSelectionRequest request = selection_request(source, candidate);
  auto select = [&]() -> StorageStatus {
    BW_TRY_STATUS(select_credentials(handle.store(), files, system_random(), generation, request, *validated));
    return Ok<StorageError>();
  };
  if (files.selection) {
    BW_TRY_STATUS(replace_selected_credentials(handle, select));
  } else {
    BW_TRY_STATUS(select());
    BW_TRY_STATUS(handle.read_profile_snapshot());
  }
  parts_.session.set_credentials_present(true);
  parts_.owner_data.end_pacing_wait();  // saved credentials end a pacing wait
  worker.snapshot.credentials_configured = true;

  FurtherOwnerReads further{*parts_.owner_access, profile, candidate, std::nullopt};
  auto data = parts_.owner_api->fetch_owner_data(candidate, std::move(*validated), grant.data_nonces,
                                                           shutdown, further.nonce_source());
  grant.guards.reset();
  if (!data && further.failure) {
    // The credentials are saved; a further page that must wait is read
    // again with the whole refresh once the pacing allows it.
    const StorageError& failure = *further.failure;
    if (failure.kind != StorageErrorKind::Profile || failure.profile.kind != ProfileErrorKind::ProviderWait ||
        parts_.clock == nullptr) {
      return Err{failure};
    }
    BW_TRY_STATUS(parts_.owner_data.pace_next_read(*worker.owner_view, failure.profile.seconds));
    return CredentialOutcome::Saved;
  }
  if (!data) {
    mark_owner_refresh_failed(*worker.owner_view, data.error());
    if (data.error().kind == MarketplaceErrorKind::RateLimited ||
        data.error().kind == MarketplaceErrorKind::Unavailable) {
      BW_TRY_STATUS(parts_.owner_access->record_mrr_backoff(
          profile, std::max(data.error().retry_after_seconds, kMinimumMrrBackoffSeconds)));
    }
    return CredentialOutcome::Saved;
  }
  record_owner_refresh_result(*worker.owner_view, *data,
                              parts_.clock != nullptr ? parts_.clock->unix_seconds() : std::nullopt);
  return CredentialOutcome::Saved;
}

bool CredentialCommands::retain_uncertain_confirmation() {
  return parts_.fallback.retain_uncertain_confirmation();
}

}  // namespace bw
