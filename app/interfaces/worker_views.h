#pragma once
// The parts of the worker's views that the presentation texts read: the
// shared status, the pricing view and the known-rig list. Only the members
// read here are held; the worker's own records grow around them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/rig_detail_records.h"
#include "app/interfaces/settled_apply_text.h"

namespace bw {

struct ControlledRig {
  std::string rig_id;
  bool held = false;  // this installation controls the rig
};

struct SavedControllerOperation {
  std::string rig_id;
  std::string first;  // the two texts that identify the saved operation
  std::string second;
  std::string account_id{};  // the account the saved request was signed for
};

struct NamedRig {
  std::string rig_id;
  std::string name;
  std::string third;
};

// A monotonic instant: seconds and nanoseconds.
struct Instant {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

struct RigEvidenceEntry {
  std::string rig_id;
  std::string name;
  std::string algorithm;
};

struct PendingConfirmationRig {
  std::string rig_id;
  std::uint8_t controller_state = 0;  // 0 verified, 1 active, 2 transfer pending, 3 legacy
};

// The Prepared rental-extension review shown for confirmation.
struct ExtensionReview {
  std::string review_text;
  std::string rig_id;
  std::string rental_id;
  std::string summary;
  std::uint64_t expires_at = 0;
  std::uint64_t minutes = 0;
};

// A rig row of the account view with its controller columns.
struct AccountRigRow {
  std::string rig_id;
  std::uint64_t generation = 0;
  std::uint64_t lease_end = 0;  // Unix seconds
  std::optional<std::string> holder_session;
  std::uint8_t controller_state = 0;
};

// What this installation may do with a rig right now.
struct RigControlReadiness {
  std::string rig_id;
  std::uint64_t generation = 0;
  std::uint64_t lease_end = 0;
  bool controlled = false;
  bool can_acquire = false;
  bool can_renew = false;
  bool can_stop = false;
  bool scope_ready = false;
  // Until when (Unix seconds) `scope_ready` holds without a new verification
  // or lease, and what holds the rig back once it has passed, or at once
  // while it is not ready (a `ScopeRefusal` code).
  std::uint64_t scope_ready_until = 0;
  std::uint8_t scope_refusal = 0;
  friend bool operator==(const RigControlReadiness&, const RigControlReadiness&) = default;
};

// The automatic-pricing preparation as the window is shown it. States: 0
// idle, 1 to 7 running, 8 ready, 9 blocked, 10 stopped, 11 cancelled.
// Blocking reasons: 0 fresh rig confirmation required, 1 local API
// credentials required, 2 another or non-transferable controller holds a
// rig, 3 saved state or connection recovery required.
struct PreparationStatus {
  std::uint64_t number = 0;  // 0 when there is none
  std::string confirmation_text{};
  std::uint8_t state = 0;
  std::uint64_t rigs_ready = 0;
  std::uint64_t rigs_total = 0;
  std::optional<std::string> current_rig{};
  std::uint64_t retry_seconds = 0;  // 0 when there is no retry deadline
  // Counts the deadlines published: a new wait as long as the last one is
  // told from it, and counted down from its own start.
  std::uint64_t wait_number = 0;
  // The number of the last wait the status sentence names itself: a step
  // that meets its wait again writes its sentence anew, and the sentence's
  // count starts again; a step that only moved the deadline (one lease of
  // several renewed, say) leaves the sentence's own count to run out.
  std::uint64_t said_wait_number = 0;
  std::optional<std::uint8_t> blocking_reason{};
  std::vector<std::string> blocking_rig_ids{};
  std::vector<std::string> rig_ids{};  // the exact scope, normalised
  friend bool operator==(const PreparationStatus&, const PreparationStatus&) = default;
};

struct SharedStatus {
  std::string status_text;
  std::string observation_message;
  std::vector<RigDetail> observation_rows;     // the last published listing snapshot
  std::optional<std::uint64_t> observed_from;  // Unix seconds
  std::optional<std::uint64_t> valid_until;
  std::optional<Instant> observation_deadline;
  bool observation_pending = false;
  bool observation_fresh = false;
  bool observation_ready = false;
  bool awaiting_confirmation = false;
  std::optional<std::string> retained_request_text;
  std::optional<std::uint64_t> retained_request_time;
  std::optional<std::uint64_t> verification_first;
  std::optional<std::uint64_t> verification_second;
  std::optional<std::uint64_t> verification_third;
  std::string rig_evidence_text;
  std::vector<RigEvidenceEntry> rig_evidence;
  std::vector<PendingConfirmationRig> pending_confirmation_rigs;
  std::string confirmation_note_1;
  std::string confirmation_note_2;
  std::optional<ExtensionReview> extension_review;
  std::vector<std::string> collection_rig_ids;  // rigs of the collection in progress
  std::vector<ControlledRig> controlled_rigs;
  std::vector<SavedControllerOperation> saved_controller_operations;
  std::vector<NamedRig> named_rigs;
  std::string extension_review_message;
  bool account_verified = false;
  // Written by the worker's rig readiness: the account view's rig rows and
  // the readiness list built from them (`saved_controller_operations` are
  // the open controller operations).
  std::vector<AccountRigRow> account_rig_rows;
  std::vector<RigControlReadiness> rig_control_readiness;
  // The last rig controller action's sentence, apart from the status text.
  std::string rig_control_message;

  // Written by the account tick from each session check-in (Unix seconds).
  std::optional<std::uint64_t> account_last_verified;
  std::optional<std::uint64_t> account_ready_until;

  // The account session as the account checks read it: someone is signed
  // in, and the account the session belongs to (`account_verified` is the
  // account-ready flag).
  bool account_session = false;
  std::string account_label;
  // The rental-extension view's readiness: a hold the window sets, whether
  // the held snapshot and a live rig allow a review, and whether a
  // delegated read is still pending.
  bool extension_hold = false;
  bool extension_snapshot_ready = false;
  bool extension_live_rig_ready = false;
  bool extension_pending_read = false;

  // The preparation of automatic pricing (number 0: none).
  PreparationStatus preparation{};
};

struct UnresolvedExecution {
  std::string execution_id;
  std::string rig_id;
  std::uint8_t currency = 0;  // 0 BTC, 1 LTC, 2 ETH, 3 DOGE, 4 BCH
};

struct SignedReview {
  std::string review_id;
  std::string rig_id;
  std::string currency;
  std::optional<std::string> candidate_price;
  std::string message;  // from the pricing service
  std::uint64_t expires_at = 0;
  std::uint8_t status = 0;  // 0, 1 review; 2 retrying; 3 held
  std::optional<std::string> listed_price = std::nullopt;  // as the Review read the listing
};

struct PricingView {
  std::vector<UnresolvedExecution> unresolved_executions;
  std::optional<std::string> active_cycle_id;
  std::optional<SignedReview> review;
  std::string readiness_text;
  std::string saved_controls_text;
  std::optional<SettledApply> last_applied;  // the last settled Apply, none before one
};

// A price of a known rig: per hash unit and day.
struct RigPriceEntry {
  std::string currency;
  std::string price;
  std::string unit;
  friend bool operator==(const RigPriceEntry&, const RigPriceEntry&) = default;
};

struct HashrateReading {
  std::string hash;
  std::string unit;
  std::string display;  // the marketplace's own text; may be empty
  bool zero = false;
  friend bool operator==(const HashrateReading&, const HashrateReading&) = default;
};

struct KnownRigRental {
  std::string rental_id;
  std::string start;  // marketplace time texts
  std::string end;
  std::string length_hours;
  std::string extended_hours;
  std::optional<std::string> remaining_hours;
  friend bool operator==(const KnownRigRental&, const KnownRigRental&) = default;
};

struct KnownRig {
  std::string rig_id;
  std::string name;
  // The owner read's live fields; empty for a rig known only by name.
  std::string algorithm{};
  std::string status{};
  std::vector<RigPriceEntry> prices{};
  std::optional<HashrateReading> advertised{};
  std::optional<HashrateReading> current{};
  std::optional<std::string> current_window{};
  std::optional<std::string> minimum_hours{};
  std::optional<std::string> maximum_hours{};
  std::optional<KnownRigRental> rental{};
  bool listed = false;
  bool enabled = false;
  bool available = false;
  bool rented = false;
  bool online = false;
  std::optional<bool> extensions{};
  // When (Unix seconds) MiningRigRentals last gave these prices: the owner
  // read, or the readback of a write that settled since; none when unknown.
  std::optional<std::uint64_t> prices_read_at{};
  friend bool operator==(const KnownRig&, const KnownRig&) = default;
};

struct KnownCurrency {
  std::string code;
  bool platform_enabled = false;
  bool account_enabled = false;
  friend bool operator==(const KnownCurrency&, const KnownCurrency&) = default;
};

struct KnownRigList {
  std::string label;
  std::optional<std::string> account;
  std::vector<KnownRig> rigs;
  std::vector<KnownCurrency> currencies{};  // the account's currencies, from the owner read
  bool inventory_stale = false;
  bool refresh_allowed = false;
  bool third_flag = false;
  // The owner refresh's revision and phase (0 none, 1 validating, 2 paced,
  // 3 complete, 4 failed).
  std::uint64_t revision = 0;
  std::uint8_t phase = 0;
};

}  // namespace bw
