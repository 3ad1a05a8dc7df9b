/*
 * Turns an entered duration into a signed review of a rental extension, stores it as a pending row
 * and shows it in the session and the shared status. The check works from the input through
 * binding, session and verification to the signer before it looks at pending rows. An outdated
 * single row is completed, a matching one is shown again, and a new token is signed when no row is
 * left. The store is written first on both paths: a review is recorded before it is shown and
 * completed before it is cleared.
 */
#include "app/account/rigs/extension_review.h"

#include <algorithm>
#include <utility>

#include "app/account/rigs/binding_change.h"
#include "core/checkin/rental_extension_checks.h"
#include "core/util/ascii.h"
#include "core/util/saturating.h"
#include "platform/time/local_time_texts.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/context/rental_extension_operations.h"

namespace bw {
namespace {

// The length limit comes before the conversion and keeps the numbers small: with three digits of
// hours and minutes up to 59 the total is at most 999 * 60 + 59 = 59,999, so the caller's
// arithmetic cannot overflow.
std::optional<std::uint32_t> digits_value(std::string_view text, std::size_t max_length) {
  if (text.empty() || text.size() > max_length) return std::nullopt;
  const auto value = ascii_digits_value(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// 90 gives "1h 30m" and 45 gives "0h 45m".
std::string duration_text(std::uint32_t requested_minutes) {
  return std::to_string(requested_minutes / 60) + "h " + std::to_string(requested_minutes % 60) + "m";
}

std::string_view outcome_text(ExtensionNotSentReason outcome) {
  switch (outcome) {
    case ExtensionNotSentReason::Expired:
      return kExtensionExpiredText;
    case ExtensionNotSentReason::BindingChanged:
      return kBindingChangedReviewText;
    // Leaves the switch for the cancelled text below.
    case ExtensionNotSentReason::UserCancelled:
      break;
  }
  return kExtensionCancelledText;
}

// The account state's review of this request id is being or was retired.
bool marked_closing(const AccountSession& session, const PendingExtension& pending) {
  // The check neither completes such a row again nor offers it as the current review.
  return session.prepared_review && session.prepared_review->request_id == pending.token.request_id &&
         (session.prepared_review->closing || session.prepared_review->closed);
}

// Makes the token the current Prepared review and shows it.
void show_review(ExtensionReviewParts& parts, const ReviewToken& token, std::string_view status) {
  // One line serves the session and the status cell. Completion finds the shown review by
  // comparing this text, so it has to come from the same describing function.
  const std::string line = describe_rental_extension_review(token);
  PreparedExtensionReview review;
  review.request_id = token.request_id;
  review.binding = token.binding;
  review.expires_at = token.expires_at;
  review.texts = line;
  parts.session.prepared_review = std::move(review);
  parts.context.shared.update([&](SharedStatus& shared) {
    ExtensionReview view;
    view.review_text = line;
    view.rig_id = token.binding.rig_id;
    view.rental_id = token.binding.active_rental_id;
    view.summary = duration_text(token.requested_minutes);
    view.expires_at = token.expires_at;
    view.minutes = token.requested_minutes;
    shared.extension_review = std::move(view);
    shared.extension_review_message = std::string(status);
  });
}

bool verification_matches(const VerifiedRigContext& verification, const SessionIdentity& identity,
                          const ActiveRentalBinding& binding) {
  // Both optionals are dereferenced unchecked; the caller must have found the session id and the
  // epoch present.
  if (verification.session_id != *identity.session_id || verification.activation_epoch != *identity.activation_epoch ||
      verification.account_id != binding.account_id) {
    return false;
  }
  // The two lists are parallel, and the shorter one bounds the walk. With rigs 101, 102 and proofs
  // a, b, a binding for rig 102 must carry proof b.
  const std::size_t count = std::min(verification.proof_rig_ids.size(), verification.proof_ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    // The first entry for the rig decides, even when its proof differs; a later entry for the same
    // rig is not consulted.
    if (verification.proof_rig_ids[i] == binding.rig_id) return verification.proof_ids[i] == binding.controller_proof_id;
  }
  return false;
}

// Ok tells the caller that the refusal was handled; the published text is the one sign that
// nothing was prepared.
StorageStatus refuse(ExtensionReviewParts& parts, std::string_view text) {
  set_rental_extension_status(parts.context.shared, text);
  return Ok<StorageError>();
}

}  // namespace

std::optional<std::uint32_t> parse_extension_minutes(std::string_view hours, std::string_view minutes) {
  const auto h = digits_value(hours, 3);
  const auto m = digits_value(minutes, 2);
  if (!h || !m || *m > 59) return std::nullopt;
  // "2" and "30" give 150. "168" and "0" give 10,080, the top of the range, while "0" and "0" give
  // 0, which the split below refuses.
  const std::uint32_t total = *h * 60 + *m;
  if (!split_extension_minutes(total)) return std::nullopt;
  return total;
}

std::string describe_rental_extension_review(const ReviewToken& token) {
  static constexpr std::string_view kDot = " \u00b7 ";
  std::string line = "Prepared signed review";
  line.append(kDot).append("rig ").append(token.binding.rig_id);
  line.append(kDot).append("rental ").append(token.binding.active_rental_id);
  line.append(kDot).append("add ").append(duration_text(token.requested_minutes));
  line.append(kDot).append("expires ").append(format_local_datetime(token.expires_at));
  return line;
}

void set_rental_extension_status(SharedStatusCell& shared, std::string_view text) {
  shared.update([text](SharedStatus& s) { s.extension_review_message = std::string(text); });
}

ExtensionReviewStore profile_extension_review_store(ProfileHandle& handle) {
  ExtensionReviewStore store;
  // The lambdas hold the handle by reference, so the store must not outlive the open profile.
  store.read_generation = [&handle]() -> StorageResult<std::uint64_t> {
    BW_TRY(auto state, handle.read_profile_snapshot());
    return state.snapshot.generation;
  };
  store.read_identity = [&handle] { return read_installation_identity(handle); };
  store.load_pending = [&handle] { return load_pending_rental_extensions(handle); };
  store.record_pending = [&handle](std::uint64_t generation,
                                   const ReviewToken& token) -> StorageResult<std::uint64_t> {
    // The identity is read anew for each write and stays in this frame, which keeps the key pair
    // valid for the call that signs with it.
    BW_TRY(auto identity, read_installation_identity(handle));
    BW_TRY(auto recorded, record_rental_extension_pending(handle, generation, token, identity.signing_key.key_pair()));
    return recorded.state.snapshot.generation;
  };
  store.complete = [&handle](std::uint64_t generation, const PendingExtension& pending, ExtensionNotSentReason reason,
                             std::uint64_t now) -> StorageResult<std::uint64_t> {
    BW_TRY(auto identity, read_installation_identity(handle));
    BW_TRY(auto state, record_rental_extension_completion(handle, generation, pending, reason, now,
                                                          identity.signing_key.key_pair()));
    return state.snapshot.generation;
  };
  return store;
}

StorageResult<std::uint64_t> complete_rental_extension_review(ExtensionReviewParts& parts, std::uint64_t generation,
                                                              const PendingExtension& pending,
                                                              ExtensionNotSentReason outcome, std::uint64_t now) {
  // A failed write returns here, before the session or the shown review is touched.
  BW_TRY(auto completed, parts.store.complete(generation, pending, outcome, now));
  // Taken from the row and not from the session's review, so it does not depend on the object
  // reset below.
  const std::string& request_id = pending.token.request_id;
  if (parts.session.prepared_review && parts.session.prepared_review->request_id == request_id) {
    parts.session.prepared_review.reset();
  }
  parts.context.shared.update([&](SharedStatus& shared) {
    // A shown review with another text stays; the status message is replaced either way.
    if (shared.extension_review && shared.extension_review->review_text ==
                                       describe_rental_extension_review(pending.token)) {
      shared.extension_review.reset();
    }
    shared.extension_review_message = std::string(outcome_text(outcome));
  });
  retire_prepared_review(parts.session, parts.context);
  return completed;
}

StorageStatus check_extension_review(ExtensionReviewParts& parts, std::uint64_t generation, std::string_view rig_id,
                                     std::string_view hours, std::string_view minutes) {
  const auto requested = parse_extension_minutes(hours, minutes);
  if (!requested) return refuse(parts, kExtensionDurationInvalidText);
  // Runs before the clock and the binding are read, so that the binding is judged on the
  // recomputed readiness.
  if (parts.refresh_readiness) parts.refresh_readiness();
  const auto now = parts.context.clock.unix_seconds();
  // A reading of zero counts as no clock.
  if (!now || *now == 0) return refuse(parts, kExtensionClockUnavailableText);

  const auto binding = parts.fresh_binding ? parts.fresh_binding(rig_id, *now)
                                           : check_active_rental_binding(parts.session, parts.context, rig_id, *now);
  if (!binding) return refuse(parts, kExtensionNoBindingText);
  const SessionIdentity& identity = parts.session.identity;
  if (!parts.session.client || !identity.session_id || !identity.activation_epoch) {
    return refuse(parts, kExtensionNoSessionText);
  }
  if (parts.context.verification == nullptr) return refuse(parts, kExtensionNoVerificationText);
  if (!verification_matches(*parts.context.verification, identity, *binding)) {
    return refuse(parts, kExtensionIdentityChangedText);
  }

  BW_TRY(auto current, parts.store.read_generation());
  // A caller working from an older generation is stopped before anything is signed or written.
  if (current != generation) return storage_error(ProfileError{ProfileErrorKind::Conflict});
  BW_TRY(auto installation, parts.store.read_identity());
  const Ed25519KeyPair& key = installation.signing_key.key_pair();
  auto signer = bind_installation_signer(key, *identity.session_id, *identity.activation_epoch,
                                         installation_hash_of(key.public_key()));
  if (!signer) return refuse(parts, kExtensionUnboundSignerText);

  BW_TRY(auto pending, parts.store.load_pending());
  // Handles the case of exactly one row and reloads after each completion. It ends when no row is
  // left, when several are found, or when the one row is closing or still valid; several rows are
  // refused below without being changed.
  while (pending.size() == 1 && !marked_closing(parts.session, pending.front())) {
    const PendingExtension& row = pending.front();
    // The expiry second itself is already too late: at 1000 a token with expires_at 1000 is
    // expired. Expired also wins over a changed binding when both hold.
    const bool expired = *now >= row.token.expires_at;
    if (!expired && active_rental_bindings_equal(row.token.binding, *binding)) break;
    BW_TRY(auto completed, complete_rental_extension_review(
        parts, generation, row, expired ? ExtensionNotSentReason::Expired : ExtensionNotSentReason::BindingChanged,
        *now));
    // Later writes, including the recording of a new token, must build on the generation this
    // completion gave.
    generation = completed;
    BW_TRY(pending, parts.store.load_pending());
  }
  if (pending.size() > 1) return refuse(parts, kExtensionOtherIntentText);
  if (pending.size() == 1) {
    const PendingExtension& row = pending.front();
    // The stored row has to be the very request made now. A pending review of 60 minutes is not
    // replaced by a request for 90; that request is refused.
    const bool same = !marked_closing(parts.session, row) && active_rental_bindings_equal(row.token.binding, *binding) &&
                      row.token.requested_minutes == *requested &&
                      is_review_token_current(row.token, *signer, *binding, *now);
    if (!same) return refuse(parts, kExtensionOtherIntentText);
    // The stored token is shown with its own expiry; nothing is signed or written again.
    show_review(parts, row.token, kExtensionAlreadyDurableText);
    return Ok<StorageError>();
  }

  // Saturating keeps the expiry at the largest value where a plain sum would wrap round to a time
  // in the past.
  const std::uint64_t expires_at = saturating_add(*now, kMaxReviewTokenLifetime);
  auto token = sign_rental_extension_review(*signer, parts.random, *now, expires_at, *binding, *requested);
  if (!token) return refuse(parts, kExtensionUnsignedText);
  // Recorded before it is shown, so a failed write never leaves a review on display that has no
  // pending row.
  BW_TRY_STATUS(parts.store.record_pending(generation, *token));
  show_review(parts, *token, kExtensionSavedText);
  return Ok<StorageError>();
}

StorageStatus cancel_rental_extension_review(ExtensionReviewParts& parts, std::uint64_t generation,
                                             std::string_view request_id) {
  const auto now = parts.context.clock.unix_seconds();
  if (!now) return storage_error(ProfileError{ProfileErrorKind::Binding});
  BW_TRY(auto pending, parts.store.load_pending());
  // A row can be cancelled when the session holds it as its current review. A stored row with this
  // id that the session does not hold ends in Binding, like an unknown id.
  const bool is_current = parts.session.prepared_review && parts.session.prepared_review->request_id == request_id;
  for (const PendingExtension& row : pending) {
    if (row.token.request_id != request_id) continue;
    if (!is_current) break;
    BW_TRY_STATUS(complete_rental_extension_review(parts, generation, row, ExtensionNotSentReason::UserCancelled, *now));
    return Ok<StorageError>();
  }
  return storage_error(ProfileError{ProfileErrorKind::Binding});
}

}  // namespace bw
