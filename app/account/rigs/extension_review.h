#pragma once
// The owner's rental-extension review: a requested extension of a rig's
// active rental is signed by the installation and kept as a pending intent,
// shown, and later closed durably as not sent (expired, binding changed or
// cancelled). No extension request is ever sent from here: there is no
// marketplace extension adapter, so Confirm stays unavailable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/session/account_session.h"
#include "core/checkin/review_token.h"
#include "core/util/random.h"
#include "platform/identity/installation_identity.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/rental_extensions/extension_completion.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

inline constexpr std::string_view kExtensionDurationInvalidText =
    "Enter exact whole numbers totaling 1 to 10,080 additive minutes (minutes must be 0 through 59). Nothing was "
    "prepared or sent.";
inline constexpr std::string_view kExtensionClockUnavailableText =
    "The local clock is unavailable. Nothing was prepared or sent.";
inline constexpr std::string_view kExtensionNoBindingText =
    "The exact fresh active-rental binding changed or expired. Refresh this rig before reviewing again; nothing was "
    "prepared or sent.";
inline constexpr std::string_view kExtensionNoSessionText =
    "The admitted account session is unavailable. Sign in and refresh this rig; nothing was prepared or sent.";
inline constexpr std::string_view kExtensionNoVerificationText =
    "Fresh exact rig verification is unavailable. Nothing was prepared or sent.";
inline constexpr std::string_view kExtensionIdentityChangedText =
    "The account, rig proof, or admitted session changed. Refresh verification before reviewing; nothing was "
    "prepared or sent.";
inline constexpr std::string_view kExtensionUnboundSignerText =
    "The admitted session could not be bound to this installation. Nothing was prepared or sent.";
inline constexpr std::string_view kExtensionOtherIntentText =
    "A different durable rental-extension intent already requires reconciliation. Nothing new was prepared or sent.";
inline constexpr std::string_view kExtensionAlreadyDurableText =
    "The exact signed Prepared review was already durable. Confirm remains unavailable because no production "
    "extension adapter is mounted.";
inline constexpr std::string_view kExtensionUnsignedText =
    "The exact rental review could not be signed. Refresh the current rental; nothing was prepared or sent.";
inline constexpr std::string_view kExtensionSavedText =
    "Signed Prepared review saved locally. The native MRR extension adapter is unavailable, so Confirm is disabled "
    "and no provider request, nonce, arm, or claim occurred.";
inline constexpr std::string_view kExtensionExpiredText =
    "The signed Prepared review expired and was durably recorded as definitely not sent. Refresh before reviewing "
    "again.";
inline constexpr std::string_view kExtensionCancelledText =
    "Review cancelled and durably recorded as definitely not sent. No nonce, arm, claim, or provider request "
    "occurred.";

// Hours (1 to 3 ASCII digits) and minutes (1 or 2 ASCII digits, at most 59)
// to a total of 1 to 10,080 minutes; nothing for anything else.
std::optional<std::uint32_t> parse_extension_minutes(std::string_view hours, std::string_view minutes);

// "Prepared signed review · rig {rig} · rental {rental} · add {h}h {m}m ·
// expires {local time}".
std::string describe_rental_extension_review(const ReviewToken& token);

// Replaces the rental-extension status text; dropped while the lock is poisoned.
void set_rental_extension_status(SharedStatusCell& shared, std::string_view text);

// The profile operations the review uses; `profile_extension_review_store`
// binds the real ones to an open profile.
struct ExtensionReviewStore {
  std::function<StorageResult<std::uint64_t>()> read_generation;
  std::function<StorageResult<InstallationIdentity>()> read_identity;
  std::function<StorageResult<std::vector<PendingExtension>>()> load_pending;
  // Both give the new generation; both sign with the installation key.
  std::function<StorageResult<std::uint64_t>(std::uint64_t generation, const ReviewToken&)> record_pending;
  std::function<StorageResult<std::uint64_t>(std::uint64_t generation, const PendingExtension&,
                                             ExtensionNotSentReason, std::uint64_t now)>
      complete;
};

ExtensionReviewStore profile_extension_review_store(ProfileHandle& handle);

struct ExtensionReviewParts {
  AccountSession& session;
  AccountContext context;
  ExtensionReviewStore& store;
  RandomSource& random;
  // Recomputes the readiness of the known rigs (the worker's refresh_rig_readiness).
  std::function<void()> refresh_readiness;
  // The rig's fresh active-rental binding; check_active_rental_binding when empty.
  std::function<std::optional<ActiveRentalBinding>(std::string_view rig_id, std::uint64_t now)> fresh_binding;
};

// Every refusal publishes its status text and succeeds with nothing
// prepared or sent; store failures and a stale generation are failures.
StorageStatus check_extension_review(ExtensionReviewParts& parts, std::uint64_t generation, std::string_view rig_id,
                                     std::string_view hours, std::string_view minutes);

// Completes the current Prepared review with this request id as cancelled;
// Binding when the clock cannot be read or no such review is pending.
StorageStatus cancel_rental_extension_review(ExtensionReviewParts& parts, std::uint64_t generation,
                                             std::string_view request_id);

// Records the not-sent completion, clears the review wherever it is shown
// and sets the outcome's status text. Gives the new generation.
StorageResult<std::uint64_t> complete_rental_extension_review(ExtensionReviewParts& parts, std::uint64_t generation,
                                                              const PendingExtension& pending,
                                                              ExtensionNotSentReason outcome, std::uint64_t now);

}  // namespace bw
