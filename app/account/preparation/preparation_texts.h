#pragma once
// The status texts the owner sees while a scope is prepared, renewed or
// re-checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

inline constexpr std::string_view kInvalidScopeText = "The exact rig scope is invalid. Automatic pricing remains off.";
inline constexpr std::string_view kSameScopeText =
    "Preparation is already using this exact rig scope. No duplicate provider request was sent.";
inline constexpr std::string_view kPrepareCredentialsMissingText =
    "Add local MiningRigRentals credentials to prepare this exact scope. Automatic pricing remains off.";
inline constexpr std::string_view kPrepareCredentialsBrokenText =
    "Saved credential state needs attention. Automatic pricing remains off.";
inline constexpr std::string_view kCheckingNamesText =
    "Checking the exact rig IDs and names for your confirmation. Automatic pricing remains off.";
inline constexpr std::string_view kConfirmEveryRigText =
    "Confirm every displayed rig ID and name before continuing. Nothing was sent.";
inline constexpr std::string_view kNamesNoLongerCurrentText =
    "The signed rig names are no longer current. Refreshing the same exact scope before asking again.";
inline constexpr std::string_view kNamesExpiredOrChangedText =
    "The signed rig names expired or changed. Refreshing the same exact scope; your earlier acknowledgment was not "
    "carried forward.";
inline constexpr std::string_view kConfirmedIdentityChangedText =
    "The confirmed rig identity changed. Refreshing the exact scope for a new explicit confirmation; no controller "
    "or pricing action was taken.";
inline constexpr std::string_view kNamesConfirmedText =
    "Rig names confirmed for this exact preparation. Renewing safe authority next; preparation never changes "
    "provider prices and automatic mode uses the chosen saved limits.";
inline constexpr std::string_view kConfirmationClosedText = "Rig confirmation closed. No confirmation request was sent.";
inline constexpr std::string_view kPreviousNamesExpiredText =
    "The previous signed rig names expired. Refreshing the same exact scope; confirm the refreshed names before "
    "preparation continues.";
inline constexpr std::string_view kReconnectBeforeNamesText =
    "Reconnect the verified account before confirming rig names. Automatic pricing remains off.";
inline constexpr std::string_view kReviewNamesText =
    "Review the exact signed rig IDs and names shown in the guided flow, then confirm them. Automatic pricing "
    "remains off.";
inline constexpr std::string_view kNamesMismatchText =
    "The signed rig verification did not match the exact selected scope and account session. Nothing was "
    "confirmed; start a fresh preparation.";
inline constexpr std::string_view kPreparationReadyText =
    "Preparation is ready for the exact saved scope. Automatic mode uses the chosen saved limits; preparation itself "
    "did not change provider prices.";
inline constexpr std::string_view kSessionChangedText =
    "The account session changed. Verify and confirm the exact rig names for this session before preparation "
    "continues.";
inline constexpr std::string_view kScopeChangedText =
    "The selected rig scope changed. Verify and confirm every exact rig name before preparation continues.";
inline constexpr std::string_view kIdentityChangedUpdatedText =
    "Rig identity or names changed. Verify and confirm the updated exact rig information before preparation "
    "continues.";
inline constexpr std::string_view kRenewingVerificationText =
    "Renewing verification for your previously confirmed rigs…";
inline constexpr std::string_view kRenewalConfirmingText =
    "Confirming the fresh signed renewal for the already-enabled exact rig scope…";
inline constexpr std::string_view kIdentityChangedCurrentText =
    "Rig identity or names changed. Verify and confirm the exact current rigs before preparation continues.";
inline constexpr std::string_view kRenewedScopeChangedText =
    "The renewed account or exact rig scope changed. Verify and confirm the current exact rigs before preparation "
    "continues.";
inline constexpr std::string_view kRenewalBlockedText =
    "The saved automatic renewal no longer matches the connected account, session, provider identity or exact rig "
    "scope. Automatic recovery is blocked until you recover the account explicitly; no controller or pricing action "
    "was taken.";
inline constexpr std::string_view kSavedScopeInvalidText =
    "The saved automatic rig scope is invalid. Automatic pricing remains held.";
inline constexpr std::string_view kRenewCredentialsMissingText =
    "Add the local MiningRigRentals credentials to renew the saved automatic rig scope. Automatic pricing remains "
    "held.";
inline constexpr std::string_view kRenewCredentialsBrokenText =
    "Saved credential state needs attention. Automatic pricing remains held.";
inline constexpr std::string_view kRenewingAfterRestartText =
    "Renewing the already-enabled exact rig scope after restart. No provider price is permitted during recovery.";

// The renewed verification of `account_id` no longer lets this
// installation control the exact rigs.
std::string renewal_control_mismatch_text(std::string_view account_id);

// The longest a lease runs at the service after it was taken or renewed.
inline constexpr std::uint64_t kServiceLeaseLongestSeconds = 300;
// The clock difference the service's replies are checked with: a lease the
// service dated from its own clock ends at most this much later.
inline constexpr std::uint64_t kLeaseEndAllowanceSeconds = 5;

// What the local files say of the newest lease this profile took or
// extended for a rig (Unix seconds).
struct PriorLeaseRecord {
  // The latest time at which that lease can have begun; none without one,
  // or when the saved controller history cannot be read.
  std::optional<std::uint64_t> start;
  // The newest price change the nonce store records as sent by this
  // profile that customer.sqlite3 does not hold (an older copy put back):
  // when later than `start`, the lease that send went out under is not the
  // one the database records.
  std::optional<std::uint64_t> unrecorded_send;
  // `start` when it is the newest lease the program knows of.
  std::optional<std::uint64_t> known_start() const {
    if (unrecorded_send && (!start || *unrecorded_send > *start)) return std::nullopt;
    return start;
  }
};

// The controller step's wait after the service did not hand over rig
// `rig_id`; `why` is the controller action's own sentence. With the newest
// lease this profile took or extended for the rig, the line says by when
// that lease has run out at the latest, as local time. Once `now` (wall
// seconds) has reached that lease's end, the line says it has run out and
// that the service's hand-over is what is awaited. Where customer.sqlite3
// is older than a price change sent later, it says that the lease's last
// renewal is not known. No number of seconds is named here: the
// preparation line counts the retry down.
std::string acquire_wait_text(std::string_view rig_id, std::string_view why, const PriorLeaseRecord& lease,
                              std::optional<std::uint64_t> now);

// The controller step's wait line after renewing one rig's lease while not
// every lease of the scope is current: what took the step's turn (the rig
// renewed, or `why` it was not) and what comes once the preparation line's
// retry countdown ends. `next_rig`: the rig whose lease is renewed then.
std::string renew_wait_text(std::string_view rig_id, bool renewed, std::string_view why,
                            const std::optional<std::string>& next_rig);

}  // namespace bw
