#pragma once
// What the worker knows about the signed account session and the listing
// snapshot it holds, and the read-only checks that decide whether they are
// current enough to act on: is the session the one last checked in, is the
// snapshot fresh for an exact set of rigs, which rental of a rig is active,
// and what a provider-context collection for one rig and currency starts
// from. Nothing here sends a request.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/session/session_client.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/worker_state/account_state.h"
#include "core/util/clock.h"
#include "core/context/observation_reply.h"
#include "core/context/rental_binding.h"
#include "core/context/rig_scope.h"

namespace bw {

// The retained session's identity texts, each kept only while known.
struct SessionIdentity {
  std::optional<std::string> startup_nonce;
  std::optional<std::string> session_id;  // 32 lowercase hex
  std::optional<std::uint64_t> activation_epoch;
};

// A verified observation adopted as the current listing snapshot, with the
// eligible scope it was read for (rig order) and when it was adopted.
struct HeldListingSnapshot {
  ObservationReply observation;
  std::vector<RigScope> scope;
  std::chrono::nanoseconds adopted_at{0};              // monotonic
  std::optional<std::chrono::nanoseconds> fresh_until;  // monotonic
  // Rigs whose listing this installation wrote after the snapshot was
  // read: the snapshot no longer shows what they are listed at.
  std::vector<std::string> written_rigs;
};

// The prepared rental-extension review as far as its retirement reads it.
struct PreparedExtensionReview {
  std::string request_id;  // the review token's
  bool closing = false;
  bool closed = false;
  std::optional<ActiveRentalBinding> binding;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string texts;
};

// The session part of the account runtime.
struct AccountSession {
  std::unique_ptr<SessionCheckinClient> client;  // none while nobody is signed in
  SessionIdentity identity;
  std::optional<HeldListingSnapshot> snapshot;
  std::optional<PreparedExtensionReview> prepared_review;
  // Handed to new check-in clients.
  std::optional<std::vector<std::string>> capabilities;
  // Set once a saved session was restored in this run, with its approval
  // value, so the same saved session is never restored twice.
  std::optional<std::array<std::uint8_t, 32>> restore_marker;
};

// The held snapshot stops counting for `rig_id` until a new one is adopted.
void mark_listing_written(AccountSession& session, const std::string& rig_id);
bool listing_written_since(const HeldListingSnapshot& snapshot, std::string_view rig_id);

// The eligible selection of a rig list: the exact scope entries in rig
// order, or none. In the worker this is `collect_exact_rig_scope`.
using EligibleSelection = std::function<std::optional<std::vector<RigScope>>(const std::vector<std::string>&)>;

// What the checks read beside the session: the clocks, the shared status,
// the current rig verification and the eligible selection.
struct AccountContext {
  const Clock& clock;
  SharedStatusCell& shared;
  const VerifiedRigContext* verification = nullptr;
  EligibleSelection eligible;
  std::vector<std::string> live_rig_ids;  // the live controller rigs, in map order
};

// The worker's own account state seen through the context above.
AccountContext account_context_of(AccountState& state);

inline constexpr std::uint64_t kSnapshotAdoptedLimit = 119;
inline constexpr std::uint64_t kScopeSnapshotAdoptedLimit = 109;
inline constexpr std::uint64_t kSnapshotIssueSkew = 5;
inline constexpr std::uint64_t kScopeSnapshotMargin = 50;

// Current for pricing: adopted at most 119 s ago, issued at most now + 5,
// expiring after now.
bool is_snapshot_current(const HeldListingSnapshot& snapshot, std::uint64_t now,
                         std::chrono::nanoseconds monotonic_now);
// Current for rig-scope decisions: adopted at most 109 s ago, issued at most
// now + 5, at least 50 s left on both its expiry and its fresh-until instant.
bool is_snapshot_current_for_rigs(const HeldListingSnapshot& snapshot, std::uint64_t now,
                                  std::chrono::nanoseconds monotonic_now);

// A client that last checked in, the same retained session and epoch, and
// the shared status showing a signed-in, ready account with a label.
bool is_account_session_current(const AccountSession& session, const AccountContext& context);

// The snapshot is current for rigs and the eligible selection of `rig_ids`
// equals its scope entries.
bool is_session_valid_for_rigs(const AccountSession& session, const AccountContext& context,
                               const std::vector<std::string>& rig_ids);

// Every rig of `rig_ids` has current controller authority (a current lease
// of the fresh verification) and a signed listing snapshot: the held
// snapshot is current for pricing, carries the rig's exact eligible entry
// and still shows its listing (none was written since). What Review and
// Apply need before they may be offered.
bool has_scope_authority(const AccountSession& session, const AccountContext& context,
                         const std::vector<std::string>& rig_ids);

// Where a provider-context collection for one rig and currency starts from.
struct ProviderContextInputs {
  std::string rig_id;
  std::string currency;
  RigScope scope;  // the rig's eligible entry
  Listing listing;
  CurrencyPrice price;
  // The snapshot's provider identity and binding.
  std::string provider;
  std::string provider_userid;
  std::string account_id;
  std::string grant_id;
  std::string context_id;
  std::string context_digest;
  std::uint64_t observed_at = 0;
  std::uint64_t expires_at = 0;
  // The session the collection runs under.
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string startup_nonce;
};

// The reason a context could not be prepared.
enum class ContextRefusal : std::uint8_t {
  SnapshotNotCurrent = 1,  // also: no listing for the rig, inputs not buildable
  SessionOrScope = 2,
  ListingNotUsable = 3,
  AutopriceOn = 4,
  NoCurrencyPrice = 5,
  CurrencyDisabled = 6,
  NoCapacity = 7,
};

// The collection inputs of the snapshot for one rig and currency; fails
// when the snapshot does not cover the rig.
std::optional<ProviderContextInputs> build_context_collection_inputs(const HeldListingSnapshot& snapshot,
                                                                     std::string_view rig_id,
                                                                     std::string_view currency);

Result<ProviderContextInputs, ContextRefusal> prepare_provider_context(const AccountSession& session,
                                                                       const AccountContext& context,
                                                                       std::string_view rig_id,
                                                                       std::string_view currency,
                                                                       std::uint64_t now);
// At the clock's reading; none when the clock cannot be read.
std::optional<Result<ProviderContextInputs, ContextRefusal>> prepare_provider_context_now(
    const AccountSession& session, const AccountContext& context, std::string_view rig_id,
    std::string_view currency);

struct ActiveGrant {
  bool found = false;
  std::string rental_id;
  std::uint64_t ends_at = 0;
  std::uint8_t context_code = 0;  // what preparing the context gave: 0 prepared
};
// The one rental contract of the rig active now; two active ones are
// ambiguous and count as none.
ActiveGrant find_active_grant(const AccountSession& session, const AccountContext& context,
                              std::string_view rig_id, std::string_view currency);

// The rig's active rental binding in a current snapshot, still matching the
// rig's eligible proof and generation.
std::optional<ActiveRentalBinding> check_active_rental_binding(const AccountSession& session,
                                                               const AccountContext& context,
                                                               std::string_view rig_id, std::uint64_t now);

inline constexpr std::string_view kReviewRetiringText =
    "The exact Prepared review is being durably retired as definitely not sent. Confirm remains unavailable.";

// A prepared review with a binding lapses once the clock (none: unreadable)
// reaches its expiry, or the rig's active rental binding is gone or differs
// from the one it was prepared on.
bool prepared_review_lapsed(const AccountSession& session, const AccountContext& context,
                            std::optional<std::uint64_t> now);
// An open prepared review (neither closing nor closed) that lapsed at a
// readable clock.
bool is_prepared_review_stale(const AccountSession& session, const AccountContext& context);

// Recomputes the rental-extension readiness flags (and, for a lapsed
// prepared review, the status text) in the shared status.
void retire_prepared_review(const AccountSession& session, const AccountContext& context);

// Sets the pending-read flag and recomputes the rental-extension flags.
void set_pending_read(const AccountSession& session, const AccountContext& context, bool pending);

// False without a session; otherwise the account-ready flag of the shared
// status (false while its lock is poisoned).
bool read_account_readiness(const AccountSession& session, SharedStatusCell& shared);

}  // namespace bw
