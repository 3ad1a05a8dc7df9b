/*
 * Turns worker outcomes into fixed English sentences returned by value, so a caller keeps no
 * reference to anything here. Scan ends and the storage refusal pair their sentence with a kind
 * byte, while the readiness texts are plain strings. The hashrate entry is the one text built from
 * arguments, and it redacts each part before joining them.
 */
#include "app/presentation/outcome_texts.h"

#include "app/redaction/provider_text.h"

namespace bw {
namespace {

// Both early ends carry kind 2, so only the message tells them apart.
ScanStatus scan_end(std::string message) {
  return ScanStatus{2, std::move(message)};
}

}  // namespace

ScanStatus describe_snapshot_request_missing() {
  return scan_end("The prepared snapshot request is missing. Recovery is required before another scan.");
}
ScanStatus describe_snapshot_clock_unavailable() {
  return scan_end("The local clock is unavailable; the signed snapshot was saved but cannot be displayed as fresh.");
}

StorageRefusalText make_storage_recovery_error() {
  return StorageRefusalText{kRefusalNeedsRecovery, std::string(kStorageNeedsRecoveryText)};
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
  // Reached when the value matches no enumerator; it reads as still waiting, never as ready.
  return "Waiting for a fresh exact signed listing snapshot.";
}

// The leading separator lets entries follow other text directly: "5 minutes", "1.2" and "TH" give
// " · 5 minutes: 1.2 TH /s" when redaction changes nothing.
std::string format_hashrate_entry(std::string_view window, std::string_view amount, std::string_view unit) {
  return " \u00B7 " + redact_provider_text(window) + ": " + redact_provider_text(amount) + " " +
         redact_provider_text(unit) + " /s";
}

}  // namespace bw
