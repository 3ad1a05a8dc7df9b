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
#include "profile/handle/profile_handle.h"

namespace bw {

inline constexpr std::string_view kScanHistoryAttentionText = "Saved snapshot history needs attention.";
inline constexpr std::string_view kScanSignInText = "Sign in to check provider snapshots.";
inline constexpr std::string_view kScanNothingAwaitingText = "No provider read is awaiting confirmation.";
inline constexpr std::string_view kScanSelectEligibleText =
    "Select eligible rigs with fresh verification and live control. No unselected rig will be included; no "
    "unavailable rig will be skipped.";
inline constexpr std::string_view kScanVerificationRequiredText = "Fresh rig verification is required.";
inline constexpr std::string_view kScanProfileAttentionText = "Saved profile needs attention.";
inline constexpr std::string_view kScanSameAccountText =
    "Sign in to the same verified account before refreshing prices.";
inline constexpr std::string_view kScanScopeInvalidText = "Verified rig scope is invalid.";
inline constexpr std::string_view kScanEndFailedText =
    "Saved snapshot history needs attention. No new scan is enabled.";
// The signed collection and the status check of an earlier read are not
// part of this build: a scan that would need them sends nothing.
inline constexpr std::string_view kScanExchangeUnavailableText =
    "Provider snapshot reads are not available in this build yet. No request was sent; no price was changed.";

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
};

struct ListingScanParts {
  AccountSession& session;
  AccountState& account;  // the verification, leases, shared status and clocks
  ProfileHandle& handle;
  const std::atomic<bool>& stop;
  const std::atomic<bool>& cancel;
};

// `status_only`: the check of an earlier read, with no rigs.
ScanOutcome scan_listing_snapshots(ListingScanParts& parts, const std::vector<std::string>& rig_ids,
                                   bool status_only);

}  // namespace bw
