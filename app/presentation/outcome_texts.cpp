#include "app/presentation/outcome_texts.h"

#include <cerrno>

#include "app/redaction/provider_text.h"

namespace bw {
namespace {

ScanStatus scan_end(std::string message) {
  return ScanStatus{2, std::move(message)};
}

bool is_permission_denied(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
      error == std::errc::read_only_file_system) {
    return true;
  }
  const int code = error.value();
  return error.category() == std::system_category() && (code == EACCES || code == EPERM || code == EROFS);
}

}  // namespace

ScanStatus describe_rig_verification_required() {
  return scan_end("Fresh rig verification is required.");
}
ScanStatus describe_profile_needs_attention() {
  return scan_end("Saved profile needs attention.");
}
ScanStatus describe_rig_scope_invalid() {
  return scan_end("Verified rig scope is invalid.");
}
ScanStatus describe_snapshot_request_missing() {
  return scan_end("The prepared snapshot request is missing. Recovery is required before another scan.");
}
ScanStatus describe_snapshot_clock_unavailable() {
  return scan_end("The local clock is unavailable; the signed snapshot was saved but cannot be displayed as fresh.");
}

StorageRefusalText make_storage_recovery_error() {
  return StorageRefusalText{kRefusalNeedsRecovery, std::string(kStorageNeedsRecoveryText)};
}

StorageRefusalText describe_storage_needs_recovery(const std::error_code& error) {
  if (is_permission_denied(error)) return StorageRefusalText{kRefusalNotWritable, std::string(kStorageNotWritableText)};
  return make_storage_recovery_error();
}

std::optional<StorageRefusalText> describe_import_needs_recovery(bool interrupted_import_held) {
  if (!interrupted_import_held) return std::nullopt;
  return StorageRefusalText{kRefusalNeedsRecovery, std::string(kImportNeedsRecoveryText)};
}

std::string describe_credential_validation_failed(std::unique_lock<std::mutex> guard) {
  if (guard.owns_lock()) guard.unlock();
  return "Credential validation failed; nothing was saved.";
}

std::string describe_owner_refresh_unavailable(std::unique_lock<std::mutex> guard) {
  if (guard.owns_lock()) guard.unlock();
  return "Read-only owner refresh status is unavailable.";
}

std::string describe_waiting_for_readiness() {
  return "Waiting for the account worker to classify current signed readiness.";
}

std::string describe_readiness_blocker(ReadinessBlocker blocker) {
  switch (blocker) {
    case ReadinessBlocker::ReadyForEvaluation:
      return "Fresh signed authority is ready for a new evaluation.";
    case ReadinessBlocker::WaitingForSnapshot:
      return "Waiting for a fresh exact signed listing snapshot.";
    case ReadinessBlocker::RigOffline:
      return "The provider reports this rig offline.";
    case ReadinessBlocker::ProviderAutopriceActive:
      return "Native provider autoprice is active; Brackenway will not compete with it.";
    case ReadinessBlocker::CurrencyAbsent:
      return "This currency is not present in the current signed listing.";
    case ReadinessBlocker::CurrencyDisabled:
      return "This currency is disabled in the current signed listing.";
    case ReadinessBlocker::NoCapacity:
      return "The current signed listing has no positive measured capacity.";
  }
  return "Waiting for a fresh exact signed listing snapshot.";
}

std::string format_hashrate_entry(std::string_view window, std::string_view amount, std::string_view unit) {
  return " \u00B7 " + redact_provider_text(window) + ": " + redact_provider_text(amount) + " " +
         redact_provider_text(unit) + " /s";
}

}  // namespace bw
