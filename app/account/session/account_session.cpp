/*
 * Decides whether the held listing snapshot, the verified rigs and the client's session still
 * agree, and derives provider inputs, active grants and rental bindings from them. The checks take
 * an AccountSession and an AccountContext, a view over the account state whose eligibility
 * callback collects the rig scope anew when called. Snapshot age is measured on two clocks: wall
 * time against the observation's own times, monotonic time since adoption, so setting the system
 * clock back does not by itself prolong a snapshot. The review functions at the end turn these
 * judgements into flags and text in the shared status.
 */
#include "app/account/session/account_session.h"

#include <algorithm>
#include <utility>

#include "app/account/controller/rig_readiness.h"
#include "core/protocol/value_formats.h"
#include "core/util/saturating.h"

namespace bw {
namespace {

// Whole seconds since the adoption; none for an adoption in the future,
// which a monotonic clock cannot give and so is not trusted.
std::optional<std::uint64_t> seconds_since(std::chrono::nanoseconds adopted, std::chrono::nanoseconds now) {
  if (now < adopted) return std::nullopt;
  // The cast drops fractions, so 10.9 seconds count as 10. An inclusive limit compared with this
  // value therefore holds until the next whole second is reached.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - adopted).count());
}

bool issued_in_time(const ObservationReply& observation, std::uint64_t now) {
  // A reply may be stamped slightly ahead of the local clock, up to the skew. The saturating sum
  // keeps a very large `now` from wrapping to a small bound. Old replies are not caught here; the
  // expiry and adoption checks do that.
  return observation.issued_at <= saturating_add(now, kSnapshotIssueSkew);
}

// The eligible selection of the snapshot's own rigs still gives its scope.
bool scope_still_eligible(const HeldListingSnapshot& snapshot, const AccountContext& context) {
  // An empty scope is refused outright, as it would otherwise be compared with an empty selection
  // and prove nothing.
  if (!context.eligible || snapshot.scope.empty()) return false;
  std::vector<std::string> rig_ids;
  rig_ids.reserve(snapshot.scope.size());
  for (const RigScope& entry : snapshot.scope) rig_ids.push_back(entry.rig_id);
  const auto selected = context.eligible(rig_ids);
  return selected && scopes_equal(*selected, snapshot.scope);
}

bool current_and_eligible(const AccountSession& session, const AccountContext& context, std::uint64_t now) {
  return session.snapshot && is_snapshot_current(*session.snapshot, now, context.clock.monotonic()) &&
         scope_still_eligible(*session.snapshot, context);
}

std::optional<RigScope> single_eligible_entry(const AccountContext& context, std::string_view rig_id) {
  if (!context.eligible) return std::nullopt;
  const auto selected = context.eligible({std::string(rig_id)});
  // Asked for one rig, the selection must hold exactly one entry; an empty or larger one is
  // treated like a refusal.
  if (!selected || selected->size() != 1) return std::nullopt;
  return selected->front();
}

const Listing* find_listing(const ObservationReply& observation, std::string_view rig_id) {
  for (const Listing& listing : observation.context.listings) {
    // The pointer leads into the observation, so it is good only while that snapshot is held
    // unchanged.
    if (listing.rig_id == rig_id) return &listing;
  }
  return nullptr;
}

const std::string* verified_proof_for(const VerifiedRigContext& verification, std::string_view rig_id) {
  // The two lists are paired by position. Taking the shorter length keeps the index inside both:
  // with 3 rig ids and 2 proof ids, the third rig has no proof.
  const std::size_t count = std::min(verification.proof_rig_ids.size(), verification.proof_ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (verification.proof_rig_ids[i] == rig_id) return &verification.proof_ids[i];
  }
  return nullptr;
}

bool has_nonzero_capacity(const Listing& listing) {
  auto nonzero = [](const Capacity& capacity) {
    const auto amount = parse_fixed18_decimal(capacity.amount);
    // An amount that does not parse counts as no capacity, just like zero.
    return amount && *amount != Fixed18{};
  };
  if (nonzero(listing.advertised)) return true;
  return std::any_of(listing.measured.begin(), listing.measured.end(),
                     [&](const MeasuredCapacity& m) { return nonzero(m.capacity); });
}

// The usable mark of a listing: MRR shows it online.
bool listing_usable(const Listing& listing) { return listing.online; }

}  // namespace

AccountContext account_context_of(AccountState& state) {
  // The verification pointer and the eligibility callback refer to the account state itself, so
  // the state must outlive the context, and resetting the verified context leaves the pointer
  // dangling. The clock and shared status are dereferenced here and must be set.
  AccountContext context{*state.clock, *state.shared_status, state.verified_context ? &*state.verified_context : nullptr,
                         [&state](const std::vector<std::string>& rig_ids) {
                           return collect_exact_rig_scope(state, rig_ids);
                         },
                         {}};
  // Copied now; a controller added or removed later does not show in this context.
  for (const auto& live : state.live_controllers) context.live_rig_ids.push_back(live.first);
  return context;
}

bool is_snapshot_current(const HeldListingSnapshot& snapshot, std::uint64_t now,
                         std::chrono::nanoseconds monotonic_now) {
  const auto elapsed = seconds_since(snapshot.adopted_at, monotonic_now);
  // Expiry is exclusive: with an expiry of 500 the snapshot is current at 499 and no longer at
  // 500.
  return elapsed && *elapsed <= kSnapshotAdoptedLimit && issued_in_time(snapshot.observation, now) &&
         snapshot.observation.expires_at > now;
}

bool is_snapshot_current_for_rigs(const HeldListingSnapshot& snapshot, std::uint64_t now,
                                  std::chrono::nanoseconds monotonic_now) {
  const auto elapsed = seconds_since(snapshot.adopted_at, monotonic_now);
  if (!elapsed || *elapsed > kScopeSnapshotAdoptedLimit || !issued_in_time(snapshot.observation, now)) return false;
  const std::uint64_t expires_at = snapshot.observation.expires_at;
  // The first test must precede the subtraction, which is unsigned and would turn a past expiry
  // into a huge remainder. A remainder of exactly the margin is enough.
  if (expires_at < now || expires_at - now < kScopeSnapshotMargin) return false;
  // This deadline is on the monotonic clock and must leave the same margin. A snapshot without one
  // is refused, and the deadline is compared before it is subtracted from.
  return snapshot.fresh_until && *snapshot.fresh_until >= monotonic_now &&
         *snapshot.fresh_until - monotonic_now >= std::chrono::seconds(kScopeSnapshotMargin);
}

bool is_account_session_current(const AccountSession& session, const AccountContext& context) {
  if (!session.client || !session.identity.session_id) return false;
  bool current = false;
  // The shared status first, then the client's status cell.
  context.shared.update([&](SharedStatus& shared) {
    // The session id and the activation epoch must both match the signer, so an identity from
    // another activation fails even under the same session id. The callback changes nothing in the
    // status; it compares client and status in one step.
    current = session.client->checked_in() && *session.identity.session_id == session.client->signer().session_id() &&
              session.identity.activation_epoch == session.client->signer().activation_epoch() &&
              shared.account_session && shared.account_verified && !shared.account_label.empty();
  });
  return current;
}

bool is_session_valid_for_rigs(const AccountSession& session, const AccountContext& context,
                               const std::vector<std::string>& rig_ids) {
  const auto now = context.clock.unix_seconds();
  if (!now || !session.snapshot || !context.eligible) return false;
  if (!is_snapshot_current_for_rigs(*session.snapshot, *now, context.clock.monotonic())) return false;
  const auto selected = context.eligible(rig_ids);
  // The selection must equal the snapshot's whole scope. A subset of its rigs is not enough here,
  // whereas has_scope_authority accepts one.
  return selected && scopes_equal(*selected, session.snapshot->scope);
}

bool listing_written_since(const HeldListingSnapshot& snapshot, std::string_view rig_id) {
  return std::find(snapshot.written_rigs.begin(), snapshot.written_rigs.end(), rig_id) != snapshot.written_rigs.end();
}

void mark_listing_written(AccountSession& session, const std::string& rig_id) {
  // A rig is entered once however often it is written. The mark is kept in the snapshot, so it
  // goes when that snapshot is dropped.
  if (!session.snapshot || listing_written_since(*session.snapshot, rig_id)) return;
  session.snapshot->written_rigs.push_back(rig_id);
}

bool has_scope_authority(const AccountSession& session, const AccountContext& context,
                         const std::vector<std::string>& rig_ids) {
  const auto now = context.clock.unix_seconds();
  // An empty list must be refused here, because the final test over all entries would be true for
  // it.
  if (rig_ids.empty() || !now || !session.snapshot || !context.eligible) return false;
  const HeldListingSnapshot& snapshot = *session.snapshot;
  if (!is_snapshot_current(snapshot, *now, context.clock.monotonic())) return false;
  // A listing written since is no longer what the snapshot shows.
  if (std::any_of(rig_ids.begin(), rig_ids.end(),
                  [&](const std::string& rig_id) { return listing_written_since(snapshot, rig_id); })) {
    return false;
  }
  const auto selected = context.eligible(rig_ids);
  // The count is compared because the test below looks only at entries that were returned; a rig
  // left out of the selection would go unnoticed there.
  if (!selected || selected->size() != rig_ids.size()) return false;
  // The snapshot may cover more rigs than the policy; each policy rig's
  // entry must be in it as the lease and proof give it now.
  return std::all_of(selected->begin(), selected->end(), [&](const RigScope& entry) {
    return std::find(snapshot.scope.begin(), snapshot.scope.end(), entry) != snapshot.scope.end();
  });
}

std::optional<ProviderContextInputs> build_context_collection_inputs(const HeldListingSnapshot& snapshot,
                                                                     std::string_view rig_id,
                                                                     std::string_view currency) {
  const ObservationReply& observation = snapshot.observation;
  const auto in_scope = std::find_if(observation.scope.begin(), observation.scope.end(),
                                     [&](const RigScope& entry) { return entry.rig_id == rig_id; });
  const Listing* listing = find_listing(observation, rig_id);
  // The rig must appear both in the observation's scope and among its listings; either one alone
  // gives no inputs.
  if (in_scope == observation.scope.end() || !listing) return std::nullopt;
  const auto price = std::find_if(listing->prices.begin(), listing->prices.end(),
                                  [&](const CurrencyPrice& p) { return p.currency == currency; });
  if (price == listing->prices.end()) return std::nullopt;
  // Everything here comes from the observation. The session id, activation epoch and startup nonce
  // are not in it and are filled in by prepare_provider_context.
  ProviderContextInputs inputs;
  inputs.rig_id = std::string(rig_id);
  inputs.currency = std::string(currency);
  inputs.scope = *in_scope;
  inputs.listing = *listing;
  inputs.price = *price;
  inputs.provider = observation.provider;
  inputs.provider_userid = observation.provider_userid;
  inputs.account_id = observation.account_id;
  inputs.grant_id = observation.grant_id;
  inputs.context_id = observation.context_id;
  inputs.context_digest = observation.context_digest;
  inputs.observed_at = observation.issued_at;
  inputs.expires_at = observation.expires_at;
  return inputs;
}

// The first failed check decides the refusal, so the order of the checks is part of the result:
// find_active_grant passes the code on. Moving one changes what is reported when several
// conditions fail together.
Result<ProviderContextInputs, ContextRefusal> prepare_provider_context(const AccountSession& session,
                                                                       const AccountContext& context,
                                                                       std::string_view rig_id,
                                                                       std::string_view currency,
                                                                       std::uint64_t now) {
  using R = ContextRefusal;
  // Passing this also establishes that the snapshot and the eligibility callback are present,
  // which the lines below rely on when they dereference the snapshot.
  if (!current_and_eligible(session, context, now)) return Err{R::SnapshotNotCurrent};
  if (listing_written_since(*session.snapshot, rig_id)) return Err{R::SnapshotNotCurrent};
  const auto entry = single_eligible_entry(context, rig_id);
  if (!entry) return Err{R::SessionOrScope};
  const Listing* listing = find_listing(session.snapshot->observation, rig_id);
  if (!listing) return Err{R::SnapshotNotCurrent};
  if (!listing_usable(*listing)) return Err{R::ListingNotUsable};
  // All enabled currencies are looked at, not just the requested one: autoprice on another enabled
  // currency refuses this one too.
  if (std::any_of(listing->prices.begin(), listing->prices.end(),
                  [](const CurrencyPrice& p) { return p.enabled && p.autoprice; })) {
    return Err{R::AutopriceOn};
  }
  if (!has_nonzero_capacity(*listing)) return Err{R::NoCapacity};
  if (!session.client || !session.client->checked_in()) return Err{R::SessionOrScope};
  const VerifiedRigContext* verification = context.verification;
  const SessionIdentity& identity = session.identity;
  // The verification must belong to the very session and activation now in use; one left from an
  // earlier session is refused.
  if (!verification || !identity.session_id || verification->account_id.empty() ||
      verification->session_id != *identity.session_id || identity.activation_epoch != verification->activation_epoch) {
    return Err{R::SessionOrScope};
  }
  const std::string* proof = verified_proof_for(*verification, rig_id);
  // The proof has to be the one the current eligible entry names. A verification holding a
  // different proof for the same rig does not count.
  if (!proof || *proof != entry->proof_id) return Err{R::SessionOrScope};
  const auto price = std::find_if(listing->prices.begin(), listing->prices.end(),
                                  [&](const CurrencyPrice& p) { return p.currency == currency; });
  if (price == listing->prices.end()) return Err{R::NoCurrencyPrice};
  if (!price->enabled) return Err{R::CurrencyDisabled};
  // Checked before the nonce is dereferenced below.
  if (!identity.startup_nonce) return Err{R::SessionOrScope};
  auto inputs = build_context_collection_inputs(*session.snapshot, rig_id, currency);
  if (!inputs) return Err{R::SnapshotNotCurrent};
  // The observation's scope entry is replaced by the one just selected, which is the entry the
  // proof was compared with.
  inputs->scope = *entry;
  inputs->session_id = *identity.session_id;
  inputs->activation_epoch = *identity.activation_epoch;
  inputs->startup_nonce = *identity.startup_nonce;
  return std::move(*inputs);
}

// Two layers of failure: an empty optional means the time could not be read, while a refusal
// inside it means that the checks ran and one of them failed.
std::optional<Result<ProviderContextInputs, ContextRefusal>> prepare_provider_context_now(
    const AccountSession& session, const AccountContext& context, std::string_view rig_id,
    std::string_view currency) {
  const auto now = context.clock.unix_seconds();
  if (!now) return std::nullopt;
  return prepare_provider_context(session, context, rig_id, currency, *now);
}

ActiveGrant find_active_grant(const AccountSession& session, const AccountContext& context,
                              std::string_view rig_id, std::string_view currency) {
  ActiveGrant grant;
  const auto now = context.clock.unix_seconds();
  if (!now) {
    // Zero stands for a prepared context, so an unreadable clock must give another code; no grant
    // is looked for in that case.
    grant.context_code = 1;
    return grant;
  }
  const auto prepared = prepare_provider_context(session, context, rig_id, currency, *now);
  // A refusal does not end the search. A running contract is still reported beside the refusal
  // code as long as a snapshot is held.
  grant.context_code = prepared ? 0 : static_cast<std::uint8_t>(prepared.error());
  if (!session.snapshot) return grant;
  const Contract* active = nullptr;
  for (const Contract& contract : session.snapshot->observation.context.contracts) {
    // The start is inclusive and the end exclusive. A contract from 100 to 200 runs at 100 and at
    // 199 but not at 200, so one that starts at 200 follows it without counting as two at once.
    if (contract.rig_id != rig_id || contract.starts_at > *now || *now >= contract.ends_at) continue;
    if (active) return grant;  // two at once: which one holds is not known
    active = &contract;
  }
  if (!active) return grant;
  grant.found = true;
  grant.rental_id = active->rental_id;
  grant.ends_at = active->ends_at;
  return grant;
}

std::optional<ActiveRentalBinding> check_active_rental_binding(const AccountSession& session,
                                                               const AccountContext& context,
                                                               std::string_view rig_id, std::uint64_t now) {
  if (!current_and_eligible(session, context, now)) return std::nullopt;
  auto binding = find_active_rental_binding(session.snapshot->observation, rig_id, now);
  if (!binding) return std::nullopt;
  const auto entry = single_eligible_entry(context, rig_id);
  // The binding comes from the observation, so it is held against the entry eligible now. A new
  // proof or a new generation of the lease ends it, even while the snapshot itself is current.
  if (!entry || entry->proof_id != binding->controller_proof_id ||
      entry->generation != binding->controller_generation) {
    return std::nullopt;
  }
  return binding;
}

bool prepared_review_lapsed(const AccountSession& session, const AccountContext& context,
                            std::optional<std::uint64_t> now) {
  // Without a review, or with one that has no binding, there is nothing that could lapse.
  if (!session.prepared_review || !session.prepared_review->binding) return false;
  const PreparedExtensionReview& review = *session.prepared_review;
  // An unknown time counts as lapsed here. is_prepared_review_stale differs: it answers false when
  // the clock gives nothing.
  if (!now || *now >= review.expires_at) return true;
  const auto found = check_active_rental_binding(session, context, review.binding->rig_id, *now);
  // Finding some active binding is not enough; it must equal the one the review was prepared for.
  return !found || !active_rental_bindings_equal(*found, *review.binding);
}

bool is_prepared_review_stale(const AccountSession& session, const AccountContext& context) {
  // A review already closing or closed is not reported as stale again.
  if (!session.prepared_review || session.prepared_review->closing || session.prepared_review->closed) return false;
  const auto now = context.clock.unix_seconds();
  return now && prepared_review_lapsed(session, context, now);
}

// The session is const and the review in it stays as it is: what changes is the shared status. The
// judgements are made before the update, leaving its callback with assignments alone.
void retire_prepared_review(const AccountSession& session, const AccountContext& context) {
  const auto now = context.clock.unix_seconds();
  const bool snapshot_current = now && current_and_eligible(session, context, *now);
  bool no_live_rig_eligible = true;
  for (const std::string& rig_id : context.live_rig_ids) {
    // Each rig is asked about alone, so one that is not eligible does not hide another that is.
    // The first eligible rig settles the question.
    if (context.eligible && context.eligible({rig_id})) {
      no_live_rig_eligible = false;
      break;
    }
  }
  const bool lapsed = prepared_review_lapsed(session, context, now);
  context.shared.update([&](SharedStatus& shared) {
    // A hold overrides both readiness flags: with it set they are written as false even when a
    // live rig is eligible and the snapshot is current.
    const bool open = !shared.extension_hold;
    shared.extension_live_rig_ready = no_live_rig_eligible ? false : open;
    if (lapsed) {
      shared.extension_review_message = std::string(kReviewRetiringText);
    } else {
      shared.extension_snapshot_ready = snapshot_current ? open : false;
    }
  });
}

void set_pending_read(const AccountSession& session, const AccountContext& context, bool pending) {
  // The pending flag is stored in an update of its own, before the readiness flags are worked out
  // and written in a second one.
  context.shared.update([&](SharedStatus& shared) { shared.extension_pending_read = pending; });
  retire_prepared_review(session, context);
}

bool read_account_readiness(const AccountSession& session, SharedStatusCell& shared) {
  if (!session.client) return false;
  const auto copy = shared.copy();
  // Only the verified mark is read, from a copy; a status that cannot be copied counts as not
  // ready. The session identity is not compared here, as is_account_session_current does.
  return copy && copy->account_verified;
}

}  // namespace bw
