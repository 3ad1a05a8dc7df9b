/*
 * Writes each stage of an owner refresh into the shared owner view and words marketplace errors
 * for the owner. A read is first marked validating and then ends as paced, failed or complete,
 * with label, flags and phase set together in one holder update. Waiting and failing leave the
 * account and rigs of the last read in place and only flag them stale; a completed read replaces
 * them. Between reads, record_settled_listing corrects a single listed price.
 */
#include "app/worker/owner_refresh_view.h"

#include <limits>
#include <string>

#include "app/worker/known_rig_record.h"
#include "client/mrr/mrr_call.h"

namespace bw {
namespace {

enum Phase : std::uint8_t { kValidating = 1, kPaced = 2, kComplete = 3, kFailed = 4 };

// Stays at the largest value instead of wrapping to 0, so a later change never carries a smaller
// revision than an earlier one.
void raise_revision(OwnerView& view) {
  if (view.revision != std::numeric_limits<std::uint64_t>::max()) ++view.revision;
}

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// The account tells, not the rig list: a completed read sets it even for an owner with no rigs.
bool has_owner_data(const OwnerView& view) { return view.account.has_value(); }

}  // namespace

std::string owner_refresh_failure_text(MarketplaceErrorKind kind, bool credentials_saved) {
  using K = MarketplaceErrorKind;
  // Nothing is kept where nothing had been saved before (a first save).
  const char* const nothing_saved = " No credentials were saved.";
  const char* const nothing_saved_yet = " No credentials were saved; try again later.";
  // Each kind is named and there is no default, so a compiler that checks enum switches can point
  // at a kind added later. The kinds that only break share the closing sentence.
  switch (kind) {
    case K::Cancelled:
      return "The read-only MiningRigRentals refresh was stopped.";
    case K::CredentialsRejected:
      return std::string("MiningRigRentals rejected these credentials.") +
             (credentials_saved ? " Existing saved credentials were retained." : nothing_saved);
    case K::PermissionRequired:
      return std::string("MiningRigRentals read-only rig permission is required.") +
             (credentials_saved ? " Existing saved credentials were retained." : nothing_saved);
    case K::RateLimited:
      return std::string("MiningRigRentals requested a retry delay.") +
             (credentials_saved ? " Saved data remains visible and can be retried later." : nothing_saved_yet);
    case K::Unavailable:
      return std::string("MiningRigRentals is unavailable.") +
             (credentials_saved ? " Saved credentials and the last observation were retained." : nothing_saved_yet);
    case K::Refused:  // the owner-record readers refuse an account of more than 1,000 rigs this way
      return "The account returned more than 1,000 rigs. Nothing was truncated or changed.";
    case K::InvalidRequest:
    case K::InvalidResponse:
    case K::Mismatch:
    case K::SecretInResponse:
    case K::Undetermined:
      break;
  }
  return "MiningRigRentals returned an unexpected read-only response. Nothing was changed.";
}

std::string owner_refresh_failure_text(const MarketplaceError& error, bool credentials_saved) {
  // Tested before the kind, since the kind's own sentence would not tell the owner that the key is
  // the trouble.
  if (is_nonce_refusal(error)) return std::string(kNonceRefusalText);
  // Pages of the rental list that disagree are named by the pager's own
  // sentence (the only Mismatch that carries one).
  if (error.kind == MarketplaceErrorKind::Mismatch && !error.message.empty()) {
    return error.message + " Nothing was changed.";
  }
  // Only the owner-record readers refuse without a message (more than 1,000
  // rigs); a read MRR itself refused is not that.
  if (error.kind == MarketplaceErrorKind::Refused && !error.message.empty()) {
    // Borrows InvalidResponse for its general sentence; passing Refused on would tell the owner of
    // more than 1,000 rigs.
    return owner_refresh_failure_text(MarketplaceErrorKind::InvalidResponse, credentials_saved);
  }
  return owner_refresh_failure_text(error.kind, credentials_saved);
}

void mark_owner_refresh_validating(OwnerViewHolder& holder) {
  holder.update([](OwnerView& view) {
    view.label = "Validating read-only MiningRigRentals owner access...";
    // Closed while the read runs; the paced marker keeps it closed, and the failed and complete
    // markers open it again.
    view.refresh_allowed = false;
    view.phase = kValidating;
    raise_revision(view);
  });
}

void mark_owner_refresh_paced(OwnerViewHolder& holder, std::uint64_t seconds) {
  holder.update([&](OwnerView& view) {
    view.label = "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner "
                 "refresh will retry automatically in " +
                 std::to_string(seconds) + " second" + plural(seconds) + ".";
    // Without an earlier completed read there is nothing to call stale, so the flag stays false on
    // a first attempt.
    view.inventory_stale = has_owner_data(view);
    // The schedule retries by itself, and refresh_profile_state would turn away a read asked for
    // before the instant.
    view.refresh_allowed = false;
    view.phase = kPaced;
    raise_revision(view);
  });
}

void mark_owner_refresh_failed(OwnerViewHolder& holder, const MarketplaceError& error, bool credentials_saved) {
  holder.update([&](OwnerView& view) {
    view.label = owner_refresh_failure_text(error, credentials_saved);
    view.inventory_stale = has_owner_data(view);
    // Unlike a paced wait, a failure announces no automatic retry, so the owner may ask again.
    view.refresh_allowed = true;
    view.phase = kFailed;
    raise_revision(view);
  });
}

void record_owner_refresh_result(OwnerViewHolder& holder, const OwnerData& data, std::optional<std::uint64_t> read_at) {
  holder.update([&](OwnerView& view) {
    const std::size_t n = data.rigs.size();
    view.label = "Read-only MiningRigRentals refresh complete: " + std::to_string(n) + " owned rig" + plural(n) + ".";
    view.account = data.userid;
    // Emptied first, so a rig that has left the account leaves the view as well.
    view.rigs.clear();
    view.rigs.reserve(n);
    for (const OwnedRig& rig : data.rigs) {
      view.rigs.push_back(known_rig_of(rig));
      // All rigs of one read share its time; without a clock the prices stay undated.
      view.rigs.back().prices_read_at = read_at;
    }
    view.currencies = known_currencies_of(data.currencies);
    view.inventory_stale = false;
    view.refresh_allowed = true;
    view.phase = kComplete;
    raise_revision(view);
  });
}

std::string read_owner_refresh_text(const OwnerViewHolder& holder) { return holder.copy().label; }

bool record_settled_listing(OwnerViewHolder& holder, const ListingSnapshot& readback,
                            std::optional<std::uint64_t> read_at) {
  // The view keeps rig ids as text, so the number is turned into decimal text once, before the
  // update.
  const std::string rig_id = std::to_string(readback.rig_id);
  bool changed = false;
  holder.update([&](OwnerView& view) {
    for (KnownRig& rig : view.rigs) {
      if (rig.rig_id != rig_id) continue;
      for (RigPriceEntry& entry : rig.prices) {
        if (entry.currency != readback.currency) continue;
        // The readback is the latest read of the price, changed or not.
        if (read_at && rig.prices_read_at != read_at) {
          rig.prices_read_at = read_at;
          changed = true;
        }
        if (entry.price == readback.price) continue;
        entry.price = readback.price;
        if (entry.unit.empty()) entry.unit = readback.price_unit;
        changed = true;
      }
    }
  });
  return changed;
}

}  // namespace bw
