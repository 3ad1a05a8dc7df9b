#include "app/account/delegated/provider_collection.h"

#include <utility>

#include "core/context/challenge_reply.h"
#include "core/protocol/reply_window.h"
#include "core/util/saturating.h"

namespace bw {
namespace {




}  // namespace

Result<PreparedCollection, CollectionError> prepare_provider_collection(ProviderCollectionParts& parts,
                                                                        ContextChallengeInputs scope) {
  const auto& existing = parts.pending;
  if (!existing) return Err{CollectionError{CollectionErrorKind::Profile, existing.error()}};
  if (*existing) return collection_error(CollectionErrorKind::AwaitingConfirmation);

  auto delegated = parts.reserve();
  if (!delegated) return Err{CollectionError{CollectionErrorKind::Profile, delegated.error()}};

  const auto ask_challenge = [&]() -> Result<ChallengeReply, CollectionError> {
    const InstallationSigner& signer = parts.session.client->signer();
    const auto now = parts.clock.unix_seconds();
    if (!now) return collection_error(CollectionErrorKind::Unavailable);
    auto request = build_context_challenge_request(signer, *now, scope, parts.random);
    if (!request) return collection_error(CollectionErrorKind::Unavailable);
    auto reply = parts.service.post_context_challenge(request->body.view());
    if (!reply) return Err{CollectionError{CollectionErrorKind::Transport, {}, reply.error()}};
    const auto again = parts.clock.unix_seconds();
    if (!again) return collection_error(CollectionErrorKind::Unavailable);
    auto decoded =
        decode_context_challenge_reply({reinterpret_cast<const char*>(reply->data()), reply->size()});
    if (!decoded || !verify_service_reply_signature(*decoded, parts.issuer, parts.keys) ||
        !check_challenge_reply_against_pending(*decoded, *request) ||
        !is_within_reply_window(decoded->issued_at, decoded->expires_at, *again)) {
      return collection_error(CollectionErrorKind::ReplyRejected);
    }
    return std::move(*decoded);
  };
  BW_TRY(auto challenge, under_exchange_lock<ChallengeReply>(parts.session, ask_challenge));

  const auto build_collect = [&]() -> Result<PendingContextCollect, CollectionError> {
    const InstallationSigner& signer = parts.session.client->signer();
    const auto now = parts.clock.unix_seconds();
    if (!now) return collection_error(CollectionErrorKind::Unavailable);
    // This session, before the dispatch deadline and no earlier than the
    // challenge's issue less the clock allowance.
    if (challenge.session_id != signer.session_id() || challenge.activation_epoch != signer.activation_epoch() ||
        *now >= challenge.dispatch_deadline || *now < saturating_sub(challenge.issued_at, kServiceClockAllowance)) {
      return collection_error(CollectionErrorKind::Unavailable);
    }
    auto request = build_context_collect_request(signer, *now, challenge, *delegated, parts.random);
    if (!request) return collection_error(CollectionErrorKind::Unavailable);
    if (parts.session.client->needs_recheck()) return collection_error(CollectionErrorKind::Closed);
    return std::move(*request);
  };
  BW_TRY(auto built, under_exchange_lock<PendingContextCollect>(parts.session, build_collect));

  // The record must verify as this installation's before it is stored.
  const InstallationSigner& signer = parts.session.client->signer();
  auto encoded = encode_saved_context_collect(built.saved);
  if (!encoded) return collection_error(CollectionErrorKind::ReplyMismatch);
  auto decoded = decode_saved_context_collect(*encoded, signer.public_key(), parts.issuer);
  if (!decoded || !(*decoded == built.saved)) return collection_error(CollectionErrorKind::ReplyMismatch);

  auto stored = parts.store(built.saved);
  if (!stored) return Err{CollectionError{CollectionErrorKind::Profile, stored.error()}};
  return PreparedCollection{std::move(*stored), std::move(built)};
}

}  // namespace bw
