#pragma once
// The listing snapshot scan as far as it runs on this installation's own
// records: every check that decides, before anything is sent, whether a
// scan of the selected rigs may start (signed in, no earlier read awaiting
// confirmation, fresh verification and live control of exactly those rigs,
// the same verified account), and the end of every scan, which mirrors the
// profile's pending read into the shared status. Each outcome leaves one
// sentence as the status text.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/session/account_session.h"
#include "app/common/command_control.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

inline constexpr std::string_view kScanHistoryAttentionText = "Saved snapshot history needs attention.";
inline constexpr std::string_view kScanSignInText = "Sign in to check provider snapshots.";
inline constexpr std::string_view kScanNothingAwaitingText = "No provider read is awaiting confirmation.";
// Ends the sentence of a refusal that names its own reason.
inline constexpr std::string_view kScanNothingSentText = "No request was sent; no price was changed.";
inline constexpr std::string_view kScanVerificationRequiredText = "Fresh rig verification is required.";
inline constexpr std::string_view kScanProfileAttentionText = "Saved profile needs attention.";
inline constexpr std::string_view kScanSameAccountText =
    "Sign in to the same verified account before refreshing prices.";
inline constexpr std::string_view kScanScopeInvalidText = "Verified rig scope is invalid.";
inline constexpr std::string_view kScanEndFailedText =
    "Saved snapshot history needs attention. No new scan is enabled.";
// Without a connection to the maker's service a scan that would need the
// signed collection or the status check sends nothing.
inline constexpr std::string_view kScanExchangeUnavailableText =
    "Provider snapshot reads need the maker's pricing service, which was not started for this profile. No request "
    "was sent; no price was changed.";
inline constexpr std::string_view kScanGatheringProgress = "Gathering verified listing prices and rental status\u2026";
inline constexpr std::string_view kScanCheckingEarlierProgress = "Checking the earlier read without resending it\u2026";
// The owner's refresh waits out the shared API budget before its read.
inline constexpr std::string_view kScanBudgetWaitProgress =
    "Preparing snapshot: waiting for the shared API budget or previous read to drain; nothing was sent yet";
inline constexpr std::string_view kScanStoppedDuringBudgetWaitText =
    "Refresh stopped while it waited for the shared API budget. No read was sent; no price was changed.";
inline constexpr std::string_view kScanStoppedBeforeCollectText =
    "Stopped before collection. The exact saved read is retained for status-only recovery.";
inline constexpr std::string_view kScanAdoptionCancelledText =
    "The read finished and was saved, but display adoption was cancelled. No price was changed.";
inline constexpr std::string_view kScanEarlierSavedText =
    "The earlier read was saved to history. Refresh to get a new current snapshot.";
inline constexpr std::string_view kScanEarlierDrainedText =
    "The earlier read drained safely; its outcome is unknown. Refresh to start a new scan.";

// The result codes the callers rely on.
enum class ScanResult : std::uint8_t {
  NothingGathered = 0,
  Adopted = 1,
  RetryChecked = 2,  // wait, with the saved read to be checked by status
  Retry = 3,
  Failed = 4,
};

struct ScanOutcome {
  ScanResult result = ScanResult::Failed;
  std::uint64_t seconds = 0;  // the retries
  // A retry of the shared API budget's wait, met before any read was
  // reserved, stored or sent: the same scan may go once it has drained.
  bool budget_wait = false;
};

// What a scan reaches beyond the profile: the maker's service and the
// delegated reads of the selected credentials.
struct ListingScanExchange {
  ServiceApi& service;
  const TrustedKeySet& keys;
  std::string_view issuer;
  RandomSource& random;
  // The selected credentials: the collection's twelve reads are signed
  // with them, and the stored read's key is checked against them. Empty:
  // none are configured.
  CredentialReader credentials;
  const CommandControl* control = nullptr;  // shows the scan's progress line
  // The selected key's provider-nonce store: the collection's nonces are
  // reserved there (held until it has been sent), and an earlier read that
  // the service cannot finish is closed there.
  std::string nonce_store_path{};
  NonceStoreServices nonce_services{};
};

struct ListingScanParts {
  AccountSession& session;
  AccountState& account;  // the verification, leases, shared status and clocks
  ProfileHandle& handle;
  const std::atomic<bool>& stop;
  const std::atomic<bool>& cancel;
  // None: no connection to the maker's service in this run.
  const ListingScanExchange* exchange = nullptr;
};

// `status_only`: the check of an earlier read, with no rigs. The held
// snapshot stays until a new read is stored to replace it: a scan refused
// or paced before that leaves the snapshot (and a Review made from it) as
// it was.
ScanOutcome scan_listing_snapshots(ListingScanParts& parts, const std::vector<std::string>& rig_ids,
                                   bool status_only);

}  // namespace bw
