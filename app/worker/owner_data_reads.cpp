// The owner's data read again on the account services' schedule, and the
// readiness summary and the history lists that follow the open profile.

#include "app/worker/owner_data_reads.h"

#include <atomic>
#include <limits>

#include "app/account/session/account_session.h"
#include "app/pricing/review/reviewable_rig.h"
#include "app/presentation/history_view.h"
#include "app/interfaces/no_profile_views.h"
#include "app/presentation/profile_history_source.h"
#include "app/worker/handle_profile.h"
#include "app/worker/owner_refresh.h"
#include "app/worker/profile_account_services.h"
#include "app/interfaces/profile_status.h"
#include "app/worker/public_market_snapshot.h"
#include "app/worker/session_pricing_account.h"

namespace bw {

void OwnerDataReads::clear_owner_refresh_schedule() {
  services_.schedule_ = {};
  services_.parts_.fallback.owner->clear_owner_refresh_schedule();
}

StorageStatus OwnerDataReads::refresh_profile_state(ProfileWorker& worker, HandleProfile& profile,
                                                    std::uint8_t mode) {
  OwnerRefreshContext context{worker.owner_view, services_.parts_.owner_api.get(), services_.parts_.owner_access.get()};
  const std::atomic<bool> never_stopped{false};
  return bw::refresh_profile_state(worker, context, services_.schedule_, &profile,
                                   mode > 2 ? OwnerRefreshMode::Command : static_cast<OwnerRefreshMode>(mode), 0, {},
                                   never_stopped, services_.parts_.clock->monotonic());
}

namespace {

// The history lists follow the open profile after each summary; they are
// read again only when its generation moved.
void refresh_open_history(ProfileWorker& worker, ProfileHandle& handle) {
  if (worker.snapshot.profile_status != status_byte(WorkerProfileStatus::Open) ||
      !worker.snapshot.profile_generation) {
    worker.history_view = build_no_profile_history_view();
    worker.snapshot.history = worker.history_view.published;
    return;
  }
  ProfileHistorySource source(handle);
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  const std::uint64_t before = worker.history_view.published.revision;
  refresh_history_view(worker.history_view, source, worker.snapshot.installation_id,
                       *worker.snapshot.profile_generation, shared, worker.pricing_view,
                       describe_owner_view_or_default(*worker.owner_view));
  worker.snapshot.history = worker.history_view.published;
  if (worker.history_view.published.revision != before) worker.published_state_changed = true;
}

// The tick's summaries read no journal; the rows only take the rig names
// the account brought since, so no Refresh is needed for them.
void relabel_open_history(ProfileWorker& worker) {
  if (worker.snapshot.profile_status != status_byte(WorkerProfileStatus::Open) || !worker.shared_status ||
      !worker.owner_view) {
    return;
  }
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  const std::uint64_t before = worker.history_view.published.revision;
  relabel_history_view(worker.history_view, shared, worker.pricing_view,
                       describe_owner_view_or_default(*worker.owner_view));
  if (worker.history_view.published.revision == before) return;
  worker.snapshot.history = worker.history_view.published;
  worker.published_state_changed = true;
}

}  // namespace

StorageStatus OwnerDataReads::build_pricing_readiness_summary(ProfileWorker& worker, HandleProfile* profile,
                                                              bool refresh_history) {
  if (profile == nullptr) {
    services_.credentials_present_ = false;
    build_no_profile_summary(worker);
    return Ok<StorageError>();
  }
  HandleProfile& held = *profile;
  SessionReadiness session;
  // The kept session is read before anything below asks the session.
  session.account_session = [&s = services_, &worker, &held](std::uint64_t generation) {
    auto kept = s.keep_retained_session(worker, held, generation);
    if (s.account_) s.sync_signed_client(worker);
    return kept;
  };
  session.credentials_present = services_.has_saved_credentials(held);
  session.public_feed_running = services_.feed_->running();
  session.now = services_.parts_.clock->unix_seconds();
  session.rotation_failure = services_.rotation_retry_.failure_sentence();
  // The page offers Review, or the refresh Review needs, while every rig of
  // the policy has its lease and signed listing, and on the very rig choice
  // Review makes: the same client, session and prepared context.
  session.scope_authority = [&s = services_, &held](const AutomationPolicy& policy) {
    if (!s.account_ || s.account_state_.clock == nullptr || !s.account_state_.shared_status ||
        s.parts_.clock == nullptr) {
      return false;
    }
    static const std::atomic<bool> never{false};
    SessionPricingAccount account(SessionPricingParts{s.account_->session, s.account_state_, s.installation_client_id_,
                                                      s.parts_.service_client_id, false, s.held_session_.get(), held,
                                                      nullptr, nullptr, never});
    return account.has_scope_authority(policy.members) &&
           first_reviewable_rig(policy, account, *s.parts_.clock).has_value();
  };
  // Each runnable target's rental grant, as the account session classifies it now.
  session.find_grant = [&s = services_](std::string_view rig_id,
                                        PricingCurrency currency) -> std::optional<GrantStatus> {
    if (!s.account_ || s.account_state_.clock == nullptr || !s.account_state_.shared_status) return std::nullopt;
    const ActiveGrant grant = find_active_grant(s.account_->session, account_context_of(s.account_state_), rig_id,
                                                pricing_currency_text(currency));
    if (!grant.found) return std::nullopt;
    return GrantStatus{grant.rental_id, grant.ends_at, grant.context_code};
  };
  if (worker.shared_status) {
    services_.account_state_.shared_status = worker.shared_status;
    if (auto progress = services_.preparation_.progress({services_.account_state_, *services_.account_})) {
      session.preparation_progress = progress->text;
      if (session.now && progress->seconds <= std::numeric_limits<std::uint64_t>::max() - *session.now) {
        session.preparation_due = *session.now + progress->seconds;
      }
    }
  }
  auto built = build_profile_readiness_summary(worker, held.handle(), session);
  if (!built) return built;
  if (refresh_history) {
    refresh_open_history(worker, held.handle());
  } else {
    relabel_open_history(worker);
  }
  return Ok<StorageError>();
}

}  // namespace bw
